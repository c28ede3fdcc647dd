// The guess against the installed nkf, through shared/nkf/oracle: a corpus of
// Japanese prose in every charset (converted with iconv), paragraphs, short
// prefixes, truncations, mixtures, splices and seeded random bytes, written
// at test time. The installed nkf is 2.1.5; where 2.1.5 is known to differ
// from the 2.0.8 the guess follows, the input is recognised by its bytes and
// left out of the strict comparison (each kind below says why).
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detect/nkf_guess.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Varied prose: kana, kanji, full- and half-width forms, symbols, ASCII, NEC
// and IBM extension characters, and characters some charsets lack.
const char* const kParagraphs[] = {
    "吾輩の机の上には、古い手紙の束と、読みかけの文庫本が一冊ずつ置いてある。窓の外では朝から細かい雨が降り続き、"
    "向かいの屋根の瓦を静かに濡らしていた。\n",
    "「今日は何曜日だったかしら」と姉がつぶやいた。カレンダーを見ると、十月十二日（水）の欄に赤い丸が付いている。"
    "午後三時から、駅前の喫茶店で友人と会う約束だった。\n",
    "東京都千代田区丸の内一丁目の会議室で、第２回「文字コード研究会」が開かれた。参加者は３２名、資料はＡ４判で"
    "１２ページ。議題は次のとおり：①ＪＩＳ漢字の歴史、②シフトＪＩＳとＥＵＣ－ＪＰの違い、③ＵＴＦ－８への移行計画。\n",
    "ﾃﾞｰﾀﾍﾞｰｽの移行作業は予定より二日遅れている。ﾊﾞｯｸｱｯﾌﾟは毎晩２時に取得し、ﾛｸﾞは/var/log/app.logに残す。"
    "エラー件数：0件、警告：3件。\n",
    "価格表　りんご　１個　１２０円　／　みかん　１袋　３５０円　／　ぶどう　１房　４８０円（税込）※在庫がなくなり"
    "次第、販売を終了いたします。\n",
    "Version 2.0.8 of the tool was released in July; see README.md for details. 設定ファイルは config.ini です。"
    "Path: C:\\Users\\taro\\Documents\\報告書.docx\r\n",
    "彼は静かに笑って、「それでも、明日はきっと晴れるさ」と言った。私は黙ってうなずき、冷めかけたお茶を一口飲んだ。"
    "遠くで犬が吠え、踏切の警報機が鳴り始めた。\n",
    "森鷗外や夏目漱石の作品を読むと、明治の言葉づかいの豊かさに驚かされる。旧字体の「國」「學」「體」なども、"
    "当時の雰囲気を伝えてくれる。髙橋さんと山﨑さんも同じ意見だった。\n",
    "記号の例：★☆○●◎◇◆□■△▲▽▼※〒→←↑↓　§¶†‡　ΑΒΓΔ　αβγδ　АБВГ　абвг　＠＃＄％＆＊　㈱№℡∑√∵\n",
    "ｱｲｳｴｵ ｶｷｸｹｺ、ｻｼｽｾｿ。半角ｶﾀｶﾅだけの行もある。Café crème brûlée – naïve façade.\n",
};

// Text in one charset; characters the charset lacks are left out.
std::string Convert(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, sizeof buffer - oLeft);
    if (r == static_cast<std::size_t>(-1) && errno == EILSEQ) {
      std::size_t skip = 1;  // the whole UTF-8 character
      while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
      in += skip;
      inLeft -= skip;
    } else if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      break;
    }
  }
  char* o = buffer;
  std::size_t oLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // a final ESC ( B
  out.append(buffer, sizeof buffer - oLeft);
  iconv_close(cd);
  return out;
}

// The first n characters of UTF-8 text.
std::string Prefix(const std::string& utf8, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < utf8.size() && chars < n; ++chars) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

struct Sample {
  std::string name;
  std::string bytes;
};

std::vector<Sample> BuildCorpus() {
  std::vector<Sample> corpus;
  auto add = [&](std::string name, std::string bytes) { corpus.push_back({std::move(name), std::move(bytes)}); };
  const std::string bomUtf8 = "\xEF\xBB\xBF", bom16le = "\xFF\xFE", bom16be = "\xFE\xFF";
  const std::string bom32le("\xFF\xFE\0\0", 4), bom32be("\0\0\xFE\xFF", 4);
  struct Charset {
    const char* tag;
    const char* iconvName;
    std::string mark;
  };
  const Charset legacy[] = {{"sjis", "CP932", ""}, {"euc", "EUC-JP", ""}, {"jis", "ISO-2022-JP", ""}, {"utf8", "UTF-8", ""}};
  const Charset wide[] = {{"utf8bom", "UTF-8", bomUtf8},      {"u16le", "UTF-16LE", ""},
                          {"u16be", "UTF-16BE", ""},          {"u16lebom", "UTF-16LE", bom16le},
                          {"u16bebom", "UTF-16BE", bom16be},  {"u32le", "UTF-32LE", ""},
                          {"u32lebom", "UTF-32LE", bom32le},  {"u32bebom", "UTF-32BE", bom32be}};
  std::string all;
  for (const char* p : kParagraphs) all += p;
  const std::size_t paragraphs = std::size(kParagraphs);

  for (const Charset& cs : legacy) {
    add(std::string(cs.tag) + "-all", Convert(all, cs.iconvName));
    for (std::size_t i = 0; i < paragraphs; ++i) {
      const std::string p = kParagraphs[i];
      add(std::string(cs.tag) + "-p" + std::to_string(i), Convert(p, cs.iconvName));
      // Short texts, where a few characters have to decide.
      for (std::size_t n : {2, 5, 12})
        add(std::string(cs.tag) + "-p" + std::to_string(i) + "-first" + std::to_string(n),
            Convert(Prefix(p, n), cs.iconvName));
    }
    // Truncations: every byte for the first 24, then every 97th.
    const std::string whole = Convert(all, cs.iconvName);
    for (std::size_t cut = 1; cut < whole.size(); cut += cut < 24 ? 1 : 97)
      add(std::string(cs.tag) + "-cut" + std::to_string(cut), whole.substr(0, cut));
  }
  for (const Charset& cs : wide) {
    add(std::string(cs.tag) + "-all", cs.mark + Convert(all, cs.iconvName));
    for (std::size_t i : {2, 5, 9})
      add(std::string(cs.tag) + "-p" + std::to_string(i), cs.mark + Convert(kParagraphs[i], cs.iconvName));
    add(std::string(cs.tag) + "-mark-only", cs.mark);
  }
  // Mixtures: one paragraph in one code, the next in another.
  for (const Charset& a : legacy)
    for (const Charset& b : legacy)
      for (std::size_t i = 0; i + 1 < paragraphs; i += 5)
        add(std::string("mix-") + a.tag + "-" + b.tag + "-" + std::to_string(i),
            Convert(kParagraphs[i], a.iconvName) + Convert(kParagraphs[i + 1], b.iconvName));

  std::mt19937 random(20070709);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Splices: valid text with a few bytes replaced or inserted.
  const unsigned char edges[] = {0x00, 0x0A, 0x1B, 0x3F, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0x8E, 0x8F, 0x9F, 0xA0,
                                 0xA1, 0xBF, 0xC0, 0xDF, 0xE0, 0xEF, 0xF0, 0xF4, 0xF5, 0xFC, 0xFD, 0xFE, 0xFF};
  for (int k = 0; k < 120; ++k) {
    const Charset& cs = legacy[pick(4)];
    std::string text = Convert(kParagraphs[pick(static_cast<int>(paragraphs))], cs.iconvName);
    for (int edits = 1 + pick(3); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      const char byte = static_cast<char>(pick(2) ? edges[pick(static_cast<int>(std::size(edges)))] : pick(256));
      if (pick(2)) {
        text[at] = byte;
      } else {
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
      }
    }
    add("splice-" + std::string(cs.tag) + "-" + std::to_string(k), text);
  }
  // Random bytes: uniform, mostly 8-bit, and boundary bytes with line ends.
  for (int k = 0; k < 120; ++k) {
    std::string bytes;
    const int length = 1 + pick(k < 60 ? 12 : 96);
    for (int i = 0; i < length; ++i) {
      switch (k % 3) {
        case 0: bytes += static_cast<char>(pick(256)); break;
        case 1: bytes += static_cast<char>(pick(4) ? 0x80 + pick(128) : pick(128)); break;
        default: bytes += static_cast<char>(edges[pick(static_cast<int>(std::size(edges)))]); break;
      }
    }
    add("random-" + std::to_string(k), bytes);
  }
  return corpus;
}

// ---- kinds of input where the installed 2.1.5 is known to answer otherwise ----

bool Contains(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

bool HasEightBit(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

enum Known {
  kDesignation,  // 2.1.5 records ISO-2022-JP for every designation, 2.0.8 for ESC $ @ and ESC $ B only
  kSjisLead,     // 2.1.5 disables Shift_JIS on EB, EC, EF and accepts ED, EE, F0-FC (with a CP932 bit)
  kSs3,          // 2.1.5 scores EUC SS3 characters by JIS X 0212 row; 2.0.8 always NO_EXIST
  kJisKana,      // 2.1.5 takes A1-DF as 8-bit JIS katakana once the name is ISO-2022-JP
  kUtf8Four,     // 2.1.5 feeds the tail of a four-byte UTF-8 character twice in the look-ahead replay
  kEscOther,     // 2.1.5 reads again the byte after an ESC that starts no sequence it knows (and
                 // after ESC N); 2.0.8 uses it up unseen
  kSs2Escape,    // 2.1.5 does not take an ESC, SO, SI or '=' after SS2 with it under an established code
  kMimeWord,     // 2.1.5 decodes no MIME words in guess mode
  kKinds
};
const char* const kKindNames[kKinds] = {"designation other than ESC $ @/B", "Shift_JIS lead EB-FC",
                                        "EUC SS3 character", "A1-DF after an ISO-2022-JP escape",
                                        "four-byte UTF-8", "ESC not starting a known sequence",
                                        "SS2 followed by ESC, SO, SI or '='", "MIME encoded-word"};

std::array<bool, kKinds> KnownKinds(const std::string& s) {
  std::array<bool, kKinds> kinds{};
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto at = [&](std::size_t i) { return i < n ? b[i] : -1; };
  // Behind a UTF-16 or UTF-32 mark both versions settle at once.
  if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) return kinds;
  if (n >= 4 && b[0] == 0 && b[1] == 0 && ((b[2] == 0xFE && b[3] == 0xFF) || (b[2] == 0xFF && b[3] == 0xFE)))
    return kinds;
  auto isEucByte = [](int c) { return c >= 0xA1 && c <= 0xFE; };
  bool jisName = false, otherDesignation = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] == 0x1B) {
      const int c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
      if (c1 == '$' && (c2 == '@' || c2 == 'B')) {
        jisName = true;
      } else if (c1 == '$' && c2 == '(' && (c3 == '@' || c3 == 'B' || c3 == 'D' || c3 == 'O' || c3 == 'P')) {
        otherDesignation = true;
      } else if (c1 == '(' && (c2 == 'I' || c2 == 'B' || c2 == 'J' || c2 == 'H')) {
        otherDesignation = true;
      } else {
        kinds[kEscOther] = true;
      }
    }
    if (jisName && b[i] >= 0xA1 && b[i] <= 0xDF) kinds[kJisKana] = true;
    if (b[i] >= 0xF0 && b[i] <= 0xF4 && at(i + 1) >= 0x80 && at(i + 1) <= 0xBF && at(i + 2) >= 0x80 &&
        at(i + 2) <= 0xBF && at(i + 3) >= 0x80 && at(i + 3) <= 0xBF)
      kinds[kUtf8Four] = true;
    const int next = at(i + 1);
    if (b[i] == 0x8E && (next == 0x1B || next == 0x0E || next == 0x0F || next == '=')) kinds[kSs2Escape] = true;
  }
  kinds[kDesignation] = otherDesignation && (HasEightBit(s) || !jisName);
  // Where the checkers could meet a lead: an EUC-JP and a Shift_JIS reading
  // that stop at an invalid byte and start again at the next 7-bit byte.
  bool eucOff = false, sjisOff = false;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      eucOff = false;
      ++i;
      continue;
    }
    if (eucOff) {
      ++i;
      continue;
    }
    if (c == 0x8F && isEucByte(at(i + 1)) && isEucByte(at(i + 2))) kinds[kSs3] = true;
    const int length = isEucByte(c) || c == 0x8E ? 2 : c == 0x8F ? 3 : 0;
    std::size_t k = 1;
    while (static_cast<int>(k) < length && isEucByte(at(i + k))) ++k;
    if (length == 0 || static_cast<int>(k) < length) eucOff = true;
    i += length == 0 ? 1 : k;
  }
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      sjisOff = false;
      ++i;
      continue;
    }
    if (sjisOff || (c >= 0xA1 && c <= 0xDF)) {
      ++i;
      continue;
    }
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (lead && c >= 0xEB) kinds[kSjisLead] = true;
    const int t = at(i + 1);
    if (lead && ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) {
      i += 2;
    } else {
      sjisOff = true;  // the trail (or a byte no lead) is left for the 7-bit check
      ++i;
    }
  }
  std::string upper = s;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"=?EUC-JP?B?", "=?SHIFT_JIS?B?", "=?ISO-8859-1?", "=?ISO-2022-JP?", "=?UTF-8?",
                           "=?US-ASCII?Q?"})
    if (Contains(upper, word)) kinds[kMimeWord] = true;
  return kinds;
}

// ---- running the oracle ---------------------------------------------------------

fs::path OraclePath() { return fs::path(TARNWICK_SOURCE_DIR).parent_path() / "shared" / "nkf" / "oracle"; }

bool NkfInstalled() {
  if (const char* nkf = std::getenv("NKF"); nkf && *nkf) return access(nkf, X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / "nkf").c_str(), X_OK) == 0) return true;
  return false;
}

struct OracleAnswer {
  std::string name;
  int status = -1;
};

OracleAnswer AskOracle(const fs::path& oracle, const fs::path& file) {
  const std::string command = "'" + oracle.string() + "' '" + file.string() + "' 2>/dev/null";
  OracleAnswer answer;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return answer;
  char line[128];
  if (std::fgets(line, sizeof line, pipe)) answer.name = line;
  while (!answer.name.empty() && (answer.name.back() == '\n' || answer.name.back() == '\r')) answer.name.pop_back();
  const int status = pclose(pipe);
  answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return answer;
}

std::string Hex(const std::string& bytes, std::size_t limit = 48) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    out += digits[static_cast<unsigned char>(bytes[i]) >> 4];
    out += digits[static_cast<unsigned char>(bytes[i]) & 15];
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

TEST(NkfOracle, CorpusAgreesWithInstalledNkf) {
  const fs::path oracle = OraclePath();
  if (access(oracle.c_str(), X_OK) != 0) GTEST_SKIP() << "no nkf oracle at " << oracle;
  if (!NkfInstalled()) GTEST_SKIP() << "nkf is not installed (apt-get install nkf), needed by " << oracle;

  char pattern[] = "/tmp/tarnwick-nkf-oracle-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::vector<Sample> corpus = BuildCorpus();
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    std::ofstream(dir / (std::to_string(i) + ".bin"), std::ios::binary) << corpus[i].bytes;
  }

  std::vector<OracleAnswer> answers(corpus.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < corpus.size();) answers[i] = AskOracle(oracle, dir / (std::to_string(i) + ".bin"));
    });
  }
  for (auto& worker : workers) worker.join();
  fs::remove_all(dir);

  int strict = 0, agreed = 0, mixed = 0;
  int excluded[kKinds] = {}, differing[kKinds] = {};
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const Sample& sample = corpus[i];
    const OracleAnswer& oracleAnswer = answers[i];
    ASSERT_TRUE(oracleAnswer.status == 0 || oracleAnswer.status == 3)
        << sample.name << ": oracle failed with status " << oracleAnswer.status;
    mixed += oracleAnswer.status == 3;
    const std::string mine = NkfGuessInputCode(reinterpret_cast<const std::uint8_t*>(sample.bytes.data()),
                                               sample.bytes.size());
    const std::array<bool, kKinds> kinds = KnownKinds(sample.bytes);
    const bool known = std::any_of(kinds.begin(), kinds.end(), [](bool k) { return k; });
    for (int k = 0; k < kKinds; ++k) {
      excluded[k] += kinds[k];
      differing[k] += kinds[k] && mine != oracleAnswer.name;
    }
    if (known) continue;
    ++strict;
    agreed += mine == oracleAnswer.name;
    EXPECT_EQ(mine, oracleAnswer.name) << sample.name << " (oracle status " << oracleAnswer.status
                                       << "): " << Hex(sample.bytes);
  }
  std::ostringstream summary;
  summary << corpus.size() << " files, " << mixed << " mixed; compared strictly " << strict << ", agreed " << agreed
          << ". Left out by kind (files / differing):";
  for (int k = 0; k < kKinds; ++k) summary << "\n  " << kKindNames[k] << ": " << excluded[k] << " / " << differing[k];
  std::printf("%s\n", summary.str().c_str());
  EXPECT_GT(strict, static_cast<int>(corpus.size()) / 3) << "too little of the corpus is compared strictly";
}

}  // namespace
}  // namespace tarnwick::testing
