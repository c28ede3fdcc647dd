// End-to-end tests of the command-line tool: the built binary, run as a
// separate process on real files, with every byte of every file and of the
// log file checked afterwards. The terminal cases run it on a pseudo-terminal
// so that Ctrl-C and the long-line question go through a real tty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

// ------------------------------------------------------------ running it

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdinPath = "/dev/null";
  std::string cwd;
  std::vector<std::string> env;  // NAME=value added to the environment
  unsigned timeoutSeconds = 120;  // a hung tool is killed and fails the test
  std::string program = TARNWICK_CLI;  // a copy of the tool elsewhere
  std::size_t addressSpace = 0;        // a limit on the tool's memory, in bytes
};

RunOptions InDirectory(const std::string& dir) {
  RunOptions o;
  o.cwd = dir;
  return o;
}
RunOptions FromStdin(const std::string& path) {
  RunOptions o;
  o.stdinPath = path;
  return o;
}

// Everything the child needs is built before the fork: between fork and exec
// only async-signal-safe calls are allowed.
struct ChildArgs {
  std::vector<std::string> storage;
  std::vector<char*> argv;
  explicit ChildArgs(const std::vector<std::string>& args, const std::string& program = TARNWICK_CLI) {
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
};

// Runs the tool with no terminal at all (its own session), stdin from a file
// and stdout and stderr into files, so that nothing can wait on a prompt.
Outcome RunTool(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir io;
  const std::string outPath = io / "stdout", errPath = io / "stderr";
  ChildArgs child(args, options.program);
  std::vector<std::string> env = options.env;
  const rlimit memory{options.addressSpace, options.addressSpace};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = ::open(options.stdinPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (auto& e : env) putenv(e.data());
    if (options.addressSpace && setrlimit(RLIMIT_AS, &memory) != 0) _exit(126);
    alarm(options.timeoutSeconds);
    execv(child.argv[0], child.argv.data());
    _exit(127);
  }
  Outcome result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  return result;
}

// The tool on a pseudo-terminal: stdin, stdout and stderr are the terminal,
// which is also the session's controlling terminal (/dev/tty).
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
         const std::string& cwd = {}, const std::string& program = TARNWICK_CLI) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slaveName = ptsname(master_);
    ChildArgs child(args, program);
    std::vector<std::string> environment = env;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int slave = ::open(slaveName.c_str(), O_RDWR);
      if (slave < 0) _exit(126);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0), dup2(slave, 1), dup2(slave, 2);
      if (slave > 2) ::close(slave);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      for (auto& e : environment) putenv(e.data());
      alarm(120);
      execv(child.argv[0], child.argv.data());
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads what the terminal shows until `text` appears after `from` or the
  // tool ends; the position just past it, or npos.
  std::size_t WaitFor(std::string_view text, std::size_t from = 0, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const std::size_t at = seen_.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (eof_ || std::chrono::steady_clock::now() > deadline) return std::string::npos;
      ReadSome(100);
    }
  }
  // Waits for whichever of the texts shows first after `from`; its index, or -1 at the end.
  int WaitForAny(const std::vector<std::string>& texts, std::size_t& from) {
    for (;;) {
      std::size_t best = std::string::npos;
      int which = -1;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t at = seen_.find(texts[i], from);
        if (at != std::string::npos && at < best) best = at, which = static_cast<int>(i);
      }
      if (which >= 0) {
        from = best + texts[static_cast<std::size_t>(which)].size();
        return which;
      }
      if (eof_) return -1;
      ReadSome(100);
    }
  }
  void Type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }
  // Reads to the end and gives the exit status.
  int Finish() {
    while (!eof_) ReadSome(1000);
    int status = 0;
    reaped_ = waitpid(pid_, &status, 0) == pid_;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& seen() const { return seen_; }

 private:
  void ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      seen_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      eof_ = true;  // EIO once the tool has closed its side
    }
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool eof_ = false;
  std::string seen_;
};

// ------------------------------------------------------------ fixtures

enum Eol { kCrLf, kLf, kCr, kNoEol };

// One file of a given charset kind, built line by line so that the expected
// bytes after a run come from the same pieces with only the edited lines
// swapped: nothing is taken from the tool itself.
struct KindFile {
  std::string path;      // as the grep results name it (relative to the base, or absolute)
  std::string detected;  // what `tarnwick detect` calls it
  std::string bom;
  std::function<std::string(std::string_view)> encode;  // UTF-8 text to the file's bytes
  std::string eols[3];                                  // CR LF, LF, CR in the file's units
  std::vector<std::pair<std::string, Eol>> lines;       // UTF-8 text (or raw bytes for UTF-7)
  struct Edit {
    std::string number;    // as written in the grep line ("004" allowed)
    std::string text;      // UTF-8
    std::string expected;  // bytes stored; empty: encode(text)
  };
  std::vector<Edit> edits;

  std::string Bytes(bool edited) const {
    std::map<std::size_t, std::string> swapped;
    if (edited) {
      for (const auto& e : edits) {
        swapped[static_cast<std::size_t>(std::stoul(e.number)) - 1] =
            e.expected.empty() ? encode(e.text) : e.expected;
      }
    }
    std::string out = bom;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto it = swapped.find(i);
      out += it != swapped.end() ? it->second : encode(lines[i].first);
      if (lines[i].second != kNoEol) out += eols[lines[i].second];
    }
    return out;
  }
};

const std::string kByteEols[3] = {"\r\n", "\n", "\r"};
const std::string kLeEols[3] = {"\r\0\n\0"s, "\n\0"s, "\r\0"s};
const std::string kBeEols[3] = {"\0\r\0\n"s, "\0\n"s, "\0\r"s};

std::function<std::string(std::string_view)> Iconv(const char* charset) {
  return [charset](std::string_view text) { return Encode(text, charset); };
}
std::string Same(std::string_view text) { return std::string(text); }

// A file of every kind, each with mixed line ends and a last line without one
// (or an empty last line after a final line end), and the edits to make.
std::vector<KindFile> EveryKind(const std::string& absoluteDir) {
  std::vector<KindFile> files;
  // Shift_JIS with NEC and IBM extensions and trail bytes 5C ("ソ", "表", "能").
  files.push_back({"legacy/sjis.txt", "KC_SJIS", "", Iconv("CP932"), {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"① 髙橋さんと﨑の字", kCrLf},
                    {"ソフト表示機能 ㈱ Ⅲ期", kLf},
                    {"半角ｶﾀｶﾅもある", kCr},
                    {"最後の行", kNoEol}},
                   {{"2", "Ⅹ 髙﨑 ～ 新しい行の表示", ""}, {"004", "ｶﾅ 末尾の行も置換", ""}}});
  files.push_back({"legacy/euc.txt", "KC_EUC", "", Iconv("EUC-JP"), {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"日本語のテキストです", kLf},
                    {"かなカナ漢字まじり", kCrLf},
                    {"ｶﾀｶﾅ半角も入る", kCr},
                    {"終わりの行", kLf},
                    {"", kNoEol}},
                   {{"1", "新しい漢字の列", ""}, {"3", "半角ｱｲｳに置換", ""}}});
  // ISO-2022-JP, every line back in ASCII before its line end.
  files.push_back({"legacy/jis.txt", "KC_JIS", "", Iconv("ISO-2022-JP"), {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"日本語のテキスト", kCrLf}, {"かなカナ漢字", kLf}, {"ABCあいう", kCr}, {"最後の行", kNoEol}},
                   {{"3", "xyzかきく", ""}, {"4", "漢字で終わる", ""}}});
  // ASCII: a new line with other characters is written in UTF-8.
  files.push_back({"with space/ascii file.txt", "KC_ASCII", "", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"plain ascii text", kLf}, {"second line", kCrLf}, {"third line", kCr}, {"last", kNoEol}},
                   {{"2", "日本語 in ASCII", ""}, {"3", "", ""}}});
  files.push_back({"unicode/utf8.txt", "KC_UTF8N", "", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"ユーティーエフ８のファイル", kCrLf}, {"二行目", kCr}, {"三行目", kLf}, {"", kNoEol}},
                   {{"2", "café 😀 髙﨑", ""}}});
  files.push_back({"unicode/utf8-bom.txt", "KC_UTF8", "\xEF\xBB\xBF", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"シグネチャ付き", kLf}, {"二行目", kCrLf}, {"三行目", kNoEol}},
                   {{"1", "先頭の行 f(1): g", ""}, {"3", "末尾", ""}}});
  files.push_back({"unicode/utf16le-bom.txt", "KC_UTF16LE", "\xFF\xFE", Iconv("UTF-16LE"),
                   {kLeEols[0], kLeEols[1], kLeEols[2]},
                   {{"リトルエンディアンの文書", kCrLf}, {"二行目です", kLf}, {"三行目です", kCr}, {"最終行", kNoEol}},
                   {{"2", "😀 é 漢字", ""}, {"4", "最終行を置換", ""}}});
  files.push_back({"unicode/utf16be-bom.txt", "KC_UTF16BE", "\xFE\xFF", Iconv("UTF-16BE"),
                   {kBeEols[0], kBeEols[1], kBeEols[2]},
                   {{"ビッグエンディアンの文書", kCr}, {"二行目です", kCrLf}, {"三行目です", kLf}, {"", kNoEol}},
                   {{"1", "😀 é 漢字", ""}, {"3", "三行目を置換", ""}}});
  files.push_back({"unicode/日本語の名前.txt", "KC_UTF16LE_NOBOM", "", Iconv("UTF-16LE"),
                   {kLeEols[0], kLeEols[1], kLeEols[2]},
                   {{"印なしのリトルエンディアン文書", kLf}, {"漢字と仮名の二行目", kCrLf}, {"三行目の文章", kCr},
                    {"最後の行", kNoEol}},
                   {{"2", "置換した二行目", ""}}});
  files.push_back({"unicode/utf16be.txt", "KC_UTF16BE_NOBOM", "", Iconv("UTF-16BE"),
                   {kBeEols[0], kBeEols[1], kBeEols[2]},
                   {{"印なしのビッグエンディアン文書", kCrLf}, {"漢字と仮名の二行目", kCr}, {"三行目の文章", kLf},
                    {"最後の行", kNoEol}},
                   {{"4", "置換した最終行", ""}}});
  // UTF-7, named by its absolute path; every shifted run is closed by "-".
  files.push_back({absoluteDir + "/utf7.txt", "KC_UTF7", "", Same, {kByteEols[0], kByteEols[1], kByteEols[2]},
                   {{"+MEIwRDBG-", kCrLf}, {"+ZeVnLIqe-", kLf}, {"+MEswTTBP-", kCr}, {"+MFUwVzBZ-", kNoEol}},
                   {{"2", "a+b 日本語~\\", "a+-b +ZeVnLIqe-~\\"}, {"4", "あ", "+MEI-"}}});
  return files;
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

void MakeDirs(const std::string& dir) {
  std::string partial;
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) ::mkdir(dir.substr(0, i).c_str(), 0755);
  }
}

void Put(const std::string& path, std::string_view bytes) {
  MakeDirs(Parent(path));
  WriteBytes(path, bytes);
}

std::string Resolve(const TempDir& base, const std::string& path) {
  return path[0] == '/' ? path : base / path;
}

// The log file as --log writes it: FF FE, the header, then per message its
// text and the system's text (or nothing), each line ended by CR LF.
struct Message {
  std::string text;
  std::string system;  // the system's text for the failure, or empty
};
std::string LogBytes(const std::vector<Message>& messages) {
  std::string text = "---- Tarnwickで置換しなかったファイルと行番号など ----\r\n";
  for (const auto& m : messages) {
    text += m.text + "\r\n";
    if (!m.system.empty()) text += m.system + "\r\n";
    text += "\r\n";
  }
  return "\xFF\xFE" + Utf16Le(U16(text));
}

std::string Counters(int replaced, int notReplaced, int written, int skipped) {
  return "tarnwick: " + std::to_string(replaced) + (replaced == 1 ? " line" : " lines") + " replaced, " +
         std::to_string(notReplaced) + " not; " + std::to_string(written) + (written == 1 ? " file" : " files") +
         " written, " + std::to_string(skipped) + " skipped";
}

// The last line of stderr: the counters.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const std::size_t nl = t.find_last_of("\r\n");
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// ------------------------------------------------------------ every kind

TEST(CliApply, EveryKindKeepsEveryByteItDoesNotReplace) {
  TempDir base, other;
  const auto files = EveryKind(other.path());
  for (const auto& f : files) Put(Resolve(base, f.path), f.Bytes(false));
  // A save keeps the file's permissions and owner.
  const std::string restricted = Resolve(base, files[0].path);
  ASSERT_EQ(chmod(restricted.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(restricted.c_str(), 1234, 5678), 0);
  }

  // The grep results separate their lines by CR LF, LF, CR and runs of them.
  const std::string separators[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n\n", "\r\r"};
  std::string results;
  int edits = 0;
  for (const auto& f : files) {
    for (const auto& e : f.edits) {
      results += f.path + "(" + e.number + "): " + e.text + separators[edits % 6];
      ++edits;
    }
  }
  WriteBytes(base / "results.txt", results);

  const Outcome run = RunTool({"apply", "--base", base.path(), "--log", base / "Tarnwick.log", base / "results.txt"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(edits, 0, static_cast<int>(files.size()), 0)) << run.err;
  EXPECT_EQ(run.err.find("◆"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(base / "Tarnwick.log"), LogBytes({})) << "--log is written also without messages";
  for (const auto& f : files) {
    const std::string path = Resolve(base, f.path);
    EXPECT_EQ(Hex(ReadBytes(path)), Hex(f.Bytes(true))) << f.path << " (" << f.detected << ")";
  }
  struct stat st;
  ASSERT_EQ(stat(restricted.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_TRUE(st.st_uid == 1234 && st.st_gid == 5678) << st.st_uid << ":" << st.st_gid;
  }
  // Nothing is left beside the files (a save goes through a file of its own).
  EXPECT_EQ(ListDir(base / "legacy"), "euc.txt jis.txt sjis.txt");
  EXPECT_EQ(ListDir(other.path()), "utf7.txt");
}

TEST(CliDetect, NamesEveryKindAndGoesOnPastAnUnreadableFile) {
  TempDir dir, absolute;
  std::vector<std::string> args = {"detect"};
  std::string expected;
  for (const auto& f : EveryKind(absolute.path())) {
    const std::string path = Resolve(dir, f.path);
    Put(path, f.Bytes(false));
    args.push_back(path);
    expected += path + ": " + f.detected + "\n";
    if (f.detected == "KC_SJIS") {
      // An unreadable file in the middle: reported, and the rest still named.
      args.push_back(dir / "missing.txt");
      args.push_back(dir / "legacy");  // a directory
    }
  }
  const std::pair<const char*, std::string> more[] = {
      {"empty.txt", ""},
      {"binary.dat", "\x00\x00\x01\x02\xFF\xFE"s},
      {"one-zero.dat", "\x00"s},
  };
  const char* kinds[] = {"KC_UTF8N", "KC_DATA", "KC_DATA"};
  for (std::size_t i = 0; i < 3; ++i) {
    WriteBytes(dir / more[i].first, more[i].second);
    args.push_back(dir / more[i].first);
    expected += dir / more[i].first + ": " + kinds[i] + "\n";
  }

  const Outcome run = RunTool(args);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "tarnwick: cannot read " + dir / "missing.txt" + ": No such file or directory\n" +
                         "tarnwick: cannot read " + dir / "legacy" + ": Is a directory\n");

  // --verbose adds the three opinions and what decided; a readable list exits 0.
  const Outcome verbose = RunTool({"detect", "--verbose", dir / "legacy/sjis.txt", dir / "empty.txt"});
  EXPECT_EQ(verbose.exit, 0);
  const std::string sjisLine = verbose.out.substr(0, verbose.out.find('\n') + 1);
  EXPECT_EQ(sjisLine.rfind(dir / "legacy/sjis.txt" + ": KC_SJIS U=KC_UNKNOWN L=", 0), 0u) << sjisLine;
  const std::string sjisEnd = " nkf=Shift_JIS by: the opinions\n";
  EXPECT_EQ(sjisLine.substr(sjisLine.size() - std::min(sjisLine.size(), sjisEnd.size())), sjisEnd);
  EXPECT_EQ(verbose.out.substr(sjisLine.size()),
            dir / "empty.txt" + ": KC_UTF8N U=KC_UNKNOWN L=KC_UNKNOWN nkf=\"\" by: an empty file\n");
}

// A file whose permission bits grant no read is refused by apply even to
// root, and detect reads files by the same rule.
TEST(CliDetect, AFileWithoutReadPermissionIsUnreadable) {
  TempDir dir;
  WriteBytes(dir / "locked.txt", "abc\n");
  WriteBytes(dir / "open.txt", "abc\n");
  ASSERT_EQ(chmod((dir / "locked.txt").c_str(), 0000), 0);
  const Outcome run = RunTool({"detect", dir / "locked.txt", dir / "open.txt"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, dir / "open.txt" + ": KC_ASCII\n");
  EXPECT_EQ(run.err, "tarnwick: cannot read " + dir / "locked.txt" + ": Permission denied\n");
}

// A file of 4 GiB or more is refused by its size alone: it is neither mapped
// nor read (so a tool with far less memory than the file reports it at
// once), and the files after it are still named.
TEST(CliDetect, AFileOf4GiBOrMoreIsRefusedBeforeItIsRead) {
  TempDir dir;
  for (const char* name : {"4g.dat", "5g.dat"}) {
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, std::string(name) == "4g.dat" ? off_t{1} << 32 : off_t{5} << 30), 0);  // sparse
    ::close(fd);
  }
  WriteBytes(dir / "small.txt", "abc\n");
  RunOptions options;
  options.timeoutSeconds = 30;
#if !defined(__SANITIZE_ADDRESS__)
  options.addressSpace = std::size_t{512} << 20;  // the sanitizer's shadow needs more
#endif
  const Outcome run = RunTool({"detect", dir / "4g.dat", dir / "5g.dat", dir / "small.txt"}, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(run.out, dir / "small.txt" + ": KC_ASCII\n");
  EXPECT_EQ(run.err, "tarnwick: " + dir / "4g.dat" + " is too large (4 GiB or more)\n" + "tarnwick: " +
                         dir / "5g.dat" + " is too large (4 GiB or more)\n");
}

// ------------------------------------------------------------ refusals

TEST(CliApply, EveryRefusalIsLoggedAndCountedAndTouchesNothing) {
  TempDir base;
  const std::string ok = "first\nsecond\r\nthird";
  const std::string sjis = Encode("一行目\r\n二行目\r\n", "CP932");
  const std::string binary = "\x00\x00\x01\x02 binary\n"s;
  WriteBytes(base / "ok.txt", ok);
  WriteBytes(base / "sjis.txt", sjis);
  WriteBytes(base / "bin.dat", binary);
  WriteBytes(base / "ro.txt", "read\nonly\n");
  WriteBytes(base / "next.txt", "n1\nn2\n");
  Put(base / "dir (x86)/a.txt", "in a folder with a parenthesis\n");
  ASSERT_EQ(chmod((base / "ro.txt").c_str(), 0444), 0);

  const std::string ro = base / "ro.txt";
  const std::vector<std::string> lines = {
      "nothing here",
      "ok.txt(0): x",
      "ok.txt(): x",
      "ok.txt(1 ): x",
      "ok.txt(+1): x",
      "ok.txt(１): x",
      "ok.txt(12):x",
      "   ",
      "dir (x86)/a.txt(1): x",
      "C:\\Program Files (x86)\\a.txt(1): x",
      "bin.dat(1): a",
      "bin.dat(2): b",
      "bin.dat(1): c",
      "missing.txt(2): b",
      "ok.txt(0099): past the end",
      "ok.txt(2): replaced",
      "sjis.txt(1): café",
      "sjis.txt(2): 正常な置換",
      "ro.txt(1): x",
      "next.txt(1): not handled: the save before it failed",
      "next.txt(2): z",
      "ro.txt(2): w",
  };
  std::string results;
  for (const auto& l : lines) results += l + "\n";
  WriteBytes(base / "results.txt", results);

  const Outcome run = RunTool({"apply", "--base", base.path(), "--log", base / "out.log", base / "results.txt"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(LastLine(run.err), Counters(6, 16, 4, 7)) << run.err;

  // A path holding "(" is taken where the split names an existing file;
  // with none, the first split is opened and reported missing.
  std::vector<Message> expected;
  for (std::size_t i = 0; i < 8; ++i) expected.push_back({"◆フォーマットが不正です。\n" + lines[i], ""});
  expected.push_back({"◆ファイルを開けませんでした。\n" + base / "C:\\Program Files (x86)\\a.txt", "No such file or directory"});
  for (int i = 0; i < 3; ++i) expected.push_back({"◆バイナリファイルっぽいので置換しませんでした。\n" + base / "bin.dat", ""});
  expected.push_back({"◆ファイルを開けませんでした。\n" + base / "missing.txt", "No such file or directory"});
  expected.push_back({"◆指定された行は存在しません。\n" + base / "ok.txt" + "(99): past the end", ""});
  expected.push_back({"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" + base / "sjis.txt" + "(1): café\n", ""});
  expected.push_back({"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + base / "sjis.txt" + "(1): café", ""});
  expected.push_back({"◆保存先のファイルが開けませんでした。\n" + ro, "Permission denied"});
  expected.push_back({"◆ファイルの保存に失敗しました。\n" + ro, ""});
  expected.push_back({"◆保存先のファイルが開けませんでした。\n" + ro, "Permission denied"});
  expected.push_back({"◆ファイルの保存に失敗しました。" + ro, ""});  // at the end: no line break
  const std::string log = ReadBytes(base / "out.log");
  EXPECT_EQ(log, LogBytes(expected)) << U8(std::u16string(reinterpret_cast<const char16_t*>(log.data() + 2),
                                                          (log.size() - 2) / 2));

  // The messages are also printed, after the summary and before the counters.
  EXPECT_NE(run.err.find("Tarnwick: 6行置換しました（"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("◆ファイルの保存に失敗しました。" + ro + "\n" + Counters(6, 16, 4, 7)), std::string::npos)
      << run.err;

  EXPECT_EQ(ReadBytes(base / "ok.txt"), "first\nreplaced\r\nthird");
  EXPECT_EQ(Hex(ReadBytes(base / "sjis.txt")), Hex(Encode("一行目\r\n正常な置換\r\n", "CP932")));
  EXPECT_EQ(ReadBytes(base / "bin.dat"), binary);
  EXPECT_EQ(ReadBytes(ro), "read\nonly\n");
  EXPECT_EQ(ReadBytes(base / "next.txt"), "n1\nz\n");
  EXPECT_EQ(ReadBytes(base / "dir (x86)/a.txt"), "x\n");
  EXPECT_EQ(ListDir(base.path()), "bin.dat dir (x86) next.txt ok.txt out.log results.txt ro.txt sjis.txt");
}

// Where the grep results name a file, and which documents that makes.
TEST(CliApply, PathsAndDocumentSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> results;  // "{base}" stands for the base directory
    std::map<std::string, std::string> after;
    std::string counters;
  };
  const Case cases[] = {
      // A, B, A: A is saved when B comes, read again with its first change and saved at the end.
      {"A/B/A", {"a.txt(1): A1", "b.txt(1): B1", "a.txt(2): A2"},
       {{"a.txt", "A1\nA2\n"}, {"b.txt", "B1\nb2\n"}}, Counters(3, 0, 3, 0)},
      // Two spellings of one file are two documents, saved one after the other.
      {"case only", {"a.txt(1): x", "A.txt(2): y"}, {{"a.txt", "x\ny\n"}}, Counters(2, 0, 2, 0)},
      {"absolute then ./", {"{base}/a.txt(1): x", "./a.txt(2): y", "a.txt(1): z"},
       {{"a.txt", "z\ny\n"}}, Counters(3, 0, 3, 0)},
      // Absolute and relative spellings that resolve to the same text: one document.
      {"same resolved path", {"{base}/a.txt(1): x", "a.txt(2): y"}, {{"a.txt", "x\ny\n"}}, Counters(2, 0, 1, 0)},
      {"text with ): and leading blanks", {"a.txt(2):   f(1): g(2): h"},
       {{"a.txt", "a1\n  f(1): g(2): h\n"}}, Counters(1, 0, 1, 0)},
      {"empty text", {"b.txt(1): "}, {{"b.txt", "\nb2\n"}}, Counters(1, 0, 1, 0)},
      // A document in which nothing was replaced is not written and counts as skipped.
      {"nothing replaced", {"a.txt(3): the empty last line", "a.txt(4): x"},
       {{"a.txt", "a1\na2\nthe empty last line"}}, Counters(1, 1, 1, 0)},
      {"no line replaced", {"a.txt(9): x"}, {{"a.txt", "a1\na2\n"}}, Counters(0, 1, 0, 1)},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "a.txt", "a1\na2\n");
    WriteBytes(base / "b.txt", "b1\nb2\n");
    // "A.txt" is another name of a.txt.
    ASSERT_EQ(symlink("a.txt", (base / "A.txt").c_str()), 0);
    std::string results;
    for (std::string line : c.results) {
      const auto at = line.find("{base}");
      if (at != std::string::npos) line.replace(at, 6, base.path());
      results += line + "\n";
    }
    WriteBytes(base / "results.txt", results);
    const Outcome run = RunTool({"apply", "--base", base.path(), base / "results.txt"});
    EXPECT_EQ(LastLine(run.err), c.counters) << c.name << "\n" << run.err;
    for (const auto& [file, bytes] : c.after) EXPECT_EQ(ReadBytes(base / file), bytes) << c.name << ": " << file;
    struct stat st;
    EXPECT_TRUE(lstat((base / "A.txt").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << c.name << ": the link stays";
  }
}

// The reference in a message carries the resolved path: base and path joined
// by one "/", nothing else normalised.
TEST(CliApply, MessagesCarryTheResolvedPath) {
  TempDir base;
  const struct {
    std::string baseArg, line, expected;
  } cases[] = {
      {base.path(), "missing.txt(1): x", base / "missing.txt"},
      {base.path() + "/", "missing.txt(1): x", base / "missing.txt"},
      {base.path(), "sub/../missing.txt(1): x", base / "sub/../missing.txt"},
      {base.path(), "\\missing.txt(1): x", base / "\\missing.txt"},
      {base.path(), "/nonexistent-tarnwick/missing.txt(1): x", "/nonexistent-tarnwick/missing.txt"},
  };
  for (const auto& c : cases) {
    WriteBytes(base / "results.txt", c.line + "\n");
    const Outcome run = RunTool({"apply", "--base", c.baseArg, base / "results.txt"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("◆ファイルを開けませんでした。\n" + c.expected + "\nNo such file or directory\n"),
              std::string::npos)
        << c.line << "\n" << run.err;
  }
}

// ------------------------------------------------------------ the input

TEST(CliApply, ReadsTheResultsFromAFileStdinOrTheCurrentDirectory) {
  TempDir base;
  WriteBytes(base / "a.txt", "one\ntwo\n");
  // A leading byte-order mark is no part of the first path.
  WriteBytes(base / "results.txt", "\xEF\xBB\xBF" "a.txt(1): ONE\r\n");
  Outcome run = RunTool({"apply", base / "results.txt"}, InDirectory(base.path()));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\ntwo\n");

  WriteBytes(base / "results.txt", "a.txt(2): TWO\n");
  run = RunTool({"apply", "--base=" + base.path(), "-"}, FromStdin(base / "results.txt"));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\nTWO\n");

  // The same line again changes nothing: replaced, and the file not written.
  run = RunTool({"apply", "--base", base.path()}, FromStdin(base / "results.txt"));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(1, 0, 0, 1));

  // An empty input replaces nothing and is no failure.
  run = RunTool({"apply", "--base", base.path()});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(0, 0, 0, 0));
}

// The results are checked whole before anything is written: bytes that are
// no UTF-8 and NUL bytes (which must not end the text there and drop every
// later line unseen) are refused with the number of their line.
TEST(CliApply, ResultsThatAreNoTextAreRefusedWithTheirLineAndNothingIsWritten) {
  const std::string sjisText = Encode("置換", "CP932");
  const struct {
    const char* name;
    std::string results;
    bool fromStdin;
    std::string problem;  // after "tarnwick: NAME:"
  } cases[] = {
      {"CP932 on line 2", "a.txt(1): ONE\nb.txt(1): " + sjisText + "\n", false,
       "2: the grep results are not valid UTF-8"},
      {"NUL on line 3", "a.txt(1): ONE\nb.txt(1): x\na.txt(2): T\0WO\nb.txt(2): y\n"s, false,
       "3: the grep results hold a NUL byte"},
      {"NUL at the very end", "a.txt(1): ONE\r\nb.txt(1): x\r\n\0"s, false, "3: the grep results hold a NUL byte"},
      {"lines ended by CR, LF and CR LF", "a.txt(1): ONE\rb.txt(1): x\r\na.txt(2): y\nb.txt(2): \xFF\n", false,
       "4: the grep results are not valid UTF-8"},
      {"NUL from standard input", "a.txt(1): ONE\nb.txt(1): \0\n"s, true, "2: the grep results hold a NUL byte"},
  };
  for (const auto& c : cases) {
    TempDir base;
    const std::string sjis = Encode("一行目\n二行目\n", "CP932");
    WriteBytes(base / "a.txt", "one\ntwo\n");
    WriteBytes(base / "b.txt", sjis);
    WriteBytes(base / "results.txt", c.results);
    WriteBytes(base / "log", "an earlier run's log");
    const Outcome run =
        c.fromStdin ? RunTool({"apply", "--base", base.path(), "--log", base / "log"}, FromStdin(base / "results.txt"))
                    : RunTool({"apply", "--base", base.path(), "--log", base / "log", base / "results.txt"});
    EXPECT_EQ(run.exit, 2) << c.name;
    const std::string name = c.fromStdin ? "(standard input)" : base / "results.txt";
    EXPECT_EQ(run.err, "tarnwick: " + name + ":" + c.problem + "; nothing was written\n") << c.name;
    EXPECT_EQ(ReadBytes(base / "a.txt"), "one\ntwo\n") << c.name;
    EXPECT_EQ(ReadBytes(base / "b.txt"), sjis) << c.name;
    EXPECT_EQ(ReadBytes(base / "log"), "an earlier run's log") << c.name << ": nothing at all is written";
    EXPECT_EQ(ListDir(base.path()), "a.txt b.txt log results.txt") << c.name;
  }
}

// ------------------------------------------------------------ special files

// Only regular files are edited: a grep line naming a device must not turn
// the device node into a regular file, and one naming a FIFO without a
// writer must not stall the run. Both are refused when opened.
TEST(CliApply, DevicesAndFifosAreRefused) {
  TempDir base;
  // Making a device node takes root; the FIFO is checked either way.
  const bool device = mknod((base / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0644), 0);
  WriteBytes(base / "results.txt", device ? "null(1): x\nfifo(1): y\n" : "fifo(1): y\n");
  RunOptions options;
  options.timeoutSeconds = 10;
  const Outcome run = RunTool({"apply", "--base", base.path(), base / "results.txt"}, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  struct stat st;
  if (device) {
    ASSERT_EQ(lstat((base / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
    EXPECT_NE(run.err.find("◆ファイルを開けませんでした。\n" + base / "null"), std::string::npos) << run.err;
  }
  ASSERT_EQ(lstat((base / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(run.err.find("◆ファイルを開けませんでした。\n" + base / "fifo"), std::string::npos) << run.err;
}

// A save keeps the file's identity: another hard link to it sees the new
// content. A name of the longest length a directory allows is saved too (the
// save's own file beside it must not need a longer one).
TEST(CliApply, SavesKeepHardLinksAndLongNames) {
  TempDir base;
  WriteBytes(base / "a.txt", "one\ntwo\n");
  ASSERT_EQ(link((base / "a.txt").c_str(), (base / "b.txt").c_str()), 0);
  const std::string longName = std::string(245, 'x') + ".txt";
  WriteBytes(base / longName, "one\n");
  WriteBytes(base / "results.txt", "a.txt(1): ONE\n" + longName + "(1): ONE\n");
  const Outcome run = RunTool({"apply", "--base", base.path(), base / "results.txt"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\ntwo\n");
  EXPECT_EQ(ReadBytes(base / "b.txt"), "ONE\ntwo\n") << "the other link to the same file";
  EXPECT_EQ(ReadBytes(base / longName), "ONE\n");
}

// A disk that fills while a file is saved: the file stays as it was, the
// failure names a line of it, and the file counts as skipped. The small disk
// is a tmpfs mounted in a mount namespace of the run's own, so nothing of it
// outlives the run.
TEST(CliApply, AFullDiskLeavesTheFileAsItWas) {
  TempDir dir;
  std::string original;
  for (int i = 0; i < 1000; ++i) original += "line " + std::to_string(100000 + i) + " xxxxxxxxxxxxxxxxxxxxxxxx\r\n";
  WriteBytes(dir / "big.txt", original);  // 36 KB on a disk of 64 KB: no room for a second copy
  WriteBytes(dir / "results.txt", "big.txt(500): CHANGED\n");
  ::mkdir((dir / "disk").c_str(), 0755);
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs disk || exit 99; cp big.txt disk/; "
      "\"$0\" apply --base \"$PWD/disk\" --log log results.txt 2>err; echo $? >status; "
      "cp disk/big.txt after.txt; ls -a disk >listing";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "sh", "-c", script.c_str(),
          TARNWICK_CLI, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(ReadBytes(dir / "status"), "1\n");
  EXPECT_EQ(ReadBytes(dir / "after.txt"), original);
  EXPECT_EQ(ReadBytes(dir / "listing"), ".\n..\nbig.txt\n") << "nothing is left beside it";
  const std::string path = dir / "disk/big.txt";
  const std::string err = ReadBytes(dir / "err");
  EXPECT_EQ(LastLine(err), Counters(1, 0, 0, 1)) << err;
  const std::string log = ReadBytes(dir / "log");
  const std::string expectedStart = LogBytes({{"◆行の書き込みに失敗しました。\n" + path + "(", ""}});
  // The header and the message up to the line number, which names a line at
  // or after the one where the disk filled.
  const std::string prefix = expectedStart.substr(0, expectedStart.size() - Utf16Le(u"\r\n\r\n").size());
  EXPECT_EQ(log.substr(0, prefix.size()), prefix) << err;
  EXPECT_NE(err.find("No space left on device\n◆ファイルの保存に失敗しました。" + path + "\n"), std::string::npos) << err;
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#endif
#endif

// A file that needs more memory than the process may have is that file's
// failure: it is left as it was, the others are written, the run ends with
// its summary and log.
TEST(CliApply, AFileThatDoesNotFitInMemoryIsSkipped) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  // 200 MB of zero bytes, sparse: no disk is used, but its content does not
  // fit in the 160 MB the tool is given.
  WriteBytes(dir / "big.txt", "");
  ASSERT_EQ(::truncate((dir / "big.txt").c_str(), 200 << 20), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "big.txt").c_str(), &before), 0);
  WriteBytes(dir / "a.txt", "a\n");
  WriteBytes(dir / "z.txt", "z\n");
  WriteBytes(dir / "results.txt", "a.txt(1): A\nbig.txt(1): B\nz.txt(1): Z\n");
  RunOptions options;
  options.addressSpace = 160u << 20;
  const Outcome run = RunTool({"apply", "--base", dir.path(), "--log", dir / "log", dir / "results.txt"}, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(2, 1, 2, 1)) << run.err;
  EXPECT_NE(run.err.find("◆メモリが足りないのでファイルを開けませんでした。\n" + (dir / "big.txt")), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir / "a.txt"), "A\n");
  EXPECT_EQ(ReadBytes(dir / "z.txt"), "Z\n");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "big.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(ReadBytes(dir / "log").empty());
}

// The memory a file takes follows its size, not its number of lines: 12 MB
// of one-byte lines (six million lines) are edited, at the start, in the
// middle, on the last line and on the empty line after it, within 160 MB.
TEST(CliApply, ManyShortLinesFitTheMemoryTheirBytesNeed) {
#ifdef TARNWICK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  constexpr int kLines = 6000000;
  std::string big;
  big.reserve(2 * kLines);
  for (int i = 0; i < kLines; ++i) big += "a\n";
  WriteBytes(dir / "big.txt", big);
  WriteBytes(dir / "results.txt", "big.txt(1): first\nbig.txt(3000000): middle\nbig.txt(6000000): last\n"
                                  "big.txt(6000001): after\n");
  RunOptions options;
  options.addressSpace = 160u << 20;
  const Outcome run = RunTool({"apply", "--base", dir.path(), dir / "results.txt"}, options);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), Counters(4, 0, 1, 0)) << run.err;
  big.replace(2 * (kLines - 1), 1, "last");
  big.replace(2 * (3000000 - 1), 1, "middle");
  big.replace(0, 1, "first");
  big += "after";
  EXPECT_TRUE(ReadBytes(dir / "big.txt") == big);
}

// ------------------------------------------------------------ long lines

TEST(CliApply, LongLinesFollowTheChosenPolicy) {
  const std::string k2047(2047, 'a'), k2048(2048, 'a');
  std::string kanji1023, kanji1024;  // UTF-8: 3 bytes each, weighed 2 each
  for (int i = 0; i < 1023; ++i) kanji1023 += "漢";
  kanji1024 = kanji1023 + "漢";
  const struct {
    const char* name;
    std::string line;  // the new text of line 2 of a UTF-8 file
    std::vector<std::string> flags;
    bool replaced;
  } cases[] = {
      {"2047 bytes, no flag", k2047, {}, true},
      {"2048 bytes, no flag and no terminal: skipped", k2048, {}, false},
      {"2048 bytes, skip", k2048, {"--long-lines=skip"}, false},
      {"2048 bytes, replace", k2048, {"--long-lines=replace"}, true},
      {"2048 bytes, ask without a terminal: skipped", k2048, {"--long-lines=ask"}, false},
      {"UTF-8, 1023 kanji", kanji1023, {}, true},
      {"UTF-8, 1024 kanji", kanji1024, {}, false},
      {"UTF-8, 1024 kanji, replace", kanji1024, {"--long-lines=replace"}, true},
  };
  for (const auto& c : cases) {
    TempDir base;
    // The rule is asked of the line as it will be written.
    const std::string before = "短い\r\nold\r\nafter";
    WriteBytes(base / "f.txt", before);
    WriteBytes(base / "results.txt", "f.txt(2): " + c.line + "\nf.txt(3): AFTER\n");
    std::vector<std::string> args = {"apply", "--base", base.path(), "--log", base / "log"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(base / "results.txt");
    const Outcome run = RunTool(args);
    if (c.replaced) {
      EXPECT_EQ(run.exit, 0) << c.name << "\n" << run.err;
      EXPECT_EQ(ReadBytes(base / "f.txt"), "短い\r\n" + c.line + "\r\nAFTER") << c.name;
      EXPECT_EQ(ReadBytes(base / "log"), LogBytes({})) << c.name;
    } else {
      EXPECT_EQ(run.exit, 1) << c.name;
      EXPECT_EQ(ReadBytes(base / "f.txt"), "短い\r\nold\r\nAFTER") << c.name;
      EXPECT_EQ(ReadBytes(base / "log"),
                LogBytes({{"◆対象行が長いので置換しませんでした。\n" + base / "f.txt" + "(2): " + c.line, ""}}))
          << c.name;
      EXPECT_EQ(LastLine(run.err), Counters(1, 1, 1, 0)) << c.name;
    }
  }
}

// ------------------------------------------------------------ the log file

// --log FILE is written after every run, only its header when there is no
// message, so that no log of an earlier run survives; a FILE that cannot be
// written stops the run before anything is written.
TEST(CliLog, AGivenLogIsAlwaysWrittenAndOneThatCannotBeIsAUsageError) {
  const struct {
    const char* name;
    std::string log;      // relative to the base directory
    std::string results;
    int exit;
    std::string reason;   // for a log that cannot be written
  } cases[] = {
      {"no messages: the header alone", "old.log", "a.txt(1): ONE\n", 0, ""},
      {"messages", "old.log", "a.txt(1): ONE\nmissing.txt(1): x\n", 1, ""},
      {"a new file", "new.log", "a.txt(1): ONE\n", 0, ""},
      {"in a missing directory", "none/x.log", "a.txt(1): ONE\n", 2, "No such file or directory"},
      {"a directory", "dir", "a.txt(1): ONE\n", 2, "Is a directory"},
      {"a read-only file", "ro.log", "a.txt(1): ONE\n", 2, "Permission denied"},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "a.txt", "one\n");
    WriteBytes(base / "results.txt", c.results);
    WriteBytes(base / "old.log", "an earlier run's log");
    WriteBytes(base / "ro.log", "an earlier run's log");
    ASSERT_EQ(chmod((base / "ro.log").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((base / "dir").c_str(), 0755), 0);
    const Outcome run = RunTool({"apply", "--base", base.path(), "--log", base / c.log, base / "results.txt"});
    EXPECT_EQ(run.exit, c.exit) << c.name << "\n" << run.err;
    if (c.exit == 2) {
      EXPECT_EQ(run.err, "tarnwick: cannot write the log file " + base / c.log + ": " + c.reason + "\n") << c.name;
      EXPECT_EQ(ReadBytes(base / "a.txt"), "one\n") << c.name;
      EXPECT_EQ(ReadBytes(base / "ro.log"), "an earlier run's log") << c.name;
      EXPECT_EQ(ListDir(base.path()), "a.txt dir old.log results.txt ro.log") << c.name;
      continue;
    }
    EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\n") << c.name;
    std::vector<Message> expected;
    if (c.exit == 1) expected.push_back({"◆ファイルを開けませんでした。\n" + base / "missing.txt", "No such file or directory"});
    EXPECT_EQ(ReadBytes(base / c.log), LogBytes(expected)) << c.name;
  }
}

// The log is never beside the tool: a Tarnwick.log there is left alone, and
// answering y at the end of a run writes Tarnwick.log in the current
// directory. With --log there is no question: the log is written anyway.
TEST(CliLog, NothingIsTouchedBesideTheToolAndAYesWritesTheLogHere) {
  TempDir root;
  ASSERT_EQ(::mkdir((root / "bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root / "work").c_str(), 0755), 0);
  const std::string tool = root / "bin/tarnwick";
  std::filesystem::copy_file(TARNWICK_CLI, tool);
  WriteBytes(root / "bin/Tarnwick.log", "not the tool's to touch");
  const std::string work = root / "work";
  WriteBytes(work + "/a.txt", "one\n");
  WriteBytes(work + "/results.txt", "a.txt(1): ONE\nmissing.txt(1): x\n");
  const std::string expected =
      LogBytes({{"◆ファイルを開けませんでした。\n" + work + "/missing.txt", "No such file or directory"}});

  RunOptions options = InDirectory(work);
  options.program = tool;
  const Outcome quiet = RunTool({"apply", "results.txt"}, options);
  EXPECT_EQ(quiet.exit, 1) << quiet.err;
  EXPECT_FALSE(FileExists(work + "/Tarnwick.log")) << "nobody answered y";

  for (const bool logGiven : {false, true}) {
    WriteBytes(work + "/a.txt", "one\n");
    std::vector<std::string> args = {"apply", "results.txt"};
    if (logGiven) args.insert(args.begin() + 1, "--log=given.log");
    PtyRun run(args, {}, work, tool);
    ASSERT_TRUE(run.started());
    std::size_t at = 0;
    bool asked = false;
    while (run.WaitForAny({"[y/N] "}, at) == 0) {
      asked = true;
      run.Type("y\n");
    }
    EXPECT_EQ(run.Finish(), 1) << run.seen();
    EXPECT_EQ(asked, !logGiven) << run.seen();
    EXPECT_EQ(ReadBytes(work + (logGiven ? "/given.log" : "/Tarnwick.log")), expected);
    if (!logGiven) {
      EXPECT_NE(run.seen().find("tarnwick: the messages are in " + work + "/Tarnwick.log"), std::string::npos)
          << run.seen();
    }
  }
  EXPECT_EQ(ReadBytes(root / "bin/Tarnwick.log"), "not the tool's to touch");
  EXPECT_EQ(ListDir(root / "bin"), "Tarnwick.log tarnwick");
}

// ------------------------------------------------------------ usage

const char kTryHelp[] = "Try 'tarnwick --help' for more information.\n";

TEST(CliUsage, HelpVersionAndUsageErrors) {
  TempDir dir;
  WriteBytes(dir / "results.txt", "");
  WriteBytes(dir / "file", "");
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string out;  // beginning of stdout
    std::string err;  // the whole of stderr
  } cases[] = {
      {{"--help"}, 0, "Usage: tarnwick apply [OPTION]... [RESULTS]\n  or:  tarnwick detect", ""},
      {{"-h"}, 0, "Usage: tarnwick apply", ""},
      {{"apply", "--help"}, 0, "Usage: tarnwick apply", ""},
      {{"detect", "x", "--help"}, 0, "Usage: tarnwick apply", ""},
      {{"--version"}, 0, "tarnwick " TARNWICK_VERSION "\n", ""},
      {{"apply", "--vers"}, 0, "tarnwick " TARNWICK_VERSION "\n", ""},
      // A usage error: one line, then the hint.
      {{}, 2, "", "tarnwick: missing command\n"s + kTryHelp},
      {{"frobnicate"}, 2, "", "tarnwick: unknown command 'frobnicate'\n"s + kTryHelp},
      {{"--frob"}, 2, "", "tarnwick: unrecognized option '--frob'\n"s + kTryHelp},
      {{"apply", "--long-lines=maybe"}, 2, "",
       "tarnwick: invalid argument 'maybe' for '--long-lines' (ask, replace or skip)\n"s + kTryHelp},
      {{"apply", "--base"}, 2, "", "tarnwick: option '--base' requires an argument\n"s + kTryHelp},
      {{"apply", "--base="}, 2, "", "tarnwick: the base directory is empty\n"s + kTryHelp},
      {{"apply", "--frob"}, 2, "", "tarnwick: unrecognized option '--frob'\n"s + kTryHelp},
      {{"apply", "-x"}, 2, "", "tarnwick: invalid option -- 'x'\n"s + kTryHelp},
      {{"apply", "--lo=x"}, 2, "",
       "tarnwick: option '--lo=x' is ambiguous; possibilities: '--long-lines' '--log'\n"s + kTryHelp},
      {{"detect", "--verbose=yes", "f"}, 2, "",
       "tarnwick: option '--verbose' doesn't allow an argument\n"s + kTryHelp},
      {{"apply", dir / "results.txt", dir / "file"}, 2, "", "tarnwick: extra operand '" + dir / "file" + "'\n" + kTryHelp},
      {{"detect"}, 2, "", "tarnwick: missing FILE operand\n"s + kTryHelp},
      // Errors of the input or of the setup are no usage errors: no hint.
      {{"apply", dir / "none.txt"}, 2, "", "tarnwick: cannot read " + dir / "none.txt" + ": No such file or directory\n"},
      {{"apply", "--base", dir / "file", dir / "results.txt"}, 2, "",
       "tarnwick: ◆指定されたベースディレクトリはディレクトリではありません。\n" + dir / "file" +
           "\ntarnwick: setup failed; nothing was written\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Outcome run = RunTool(c.args);
    EXPECT_EQ(run.exit, c.exit) << joined << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << joined;
    EXPECT_EQ(run.err, c.err) << joined;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "") << joined;
    }
  }
}

// What --help tells that no option list shows.
TEST(CliUsage, HelpNamesTheJapaneseMessagesTheEditorsAndEveryOption) {
  const Outcome run = RunTool({"--help"});
  ASSERT_EQ(run.exit, 0);
  for (const char* text : {"Messages marked ◆ are Tarnwick's own Japanese texts", "$VISUAL, or $EDITOR",
                           "--base=DIR", "--long-lines=WHAT", "--log=FILE", "-v, --verbose", "-h, --help",
                           "--version", "\"--\" ends the options", "Exit status:"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(U16(run.out.substr(at, end - at)).size(), 80u) << run.out.substr(at, end - at);
  }
}

// --opt VALUE and --opt=VALUE mean the same, an unambiguous abbreviation is
// the option, options may follow the operand, and after "--" a name that
// begins with "-" is an operand.
TEST(CliUsage, OptionsTakeTheirValueEitherWayAndDashDashEndsThem) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // "{base}" is the base directory
  } cases[] = {
      {"separate values", {"apply", "--base", "{base}", "--log", "{base}/out.log", "--", "-results.txt"}},
      {"joined values", {"apply", "--base={base}", "--log={base}/out.log", "--", "-results.txt"}},
      {"abbreviated", {"apply", "--ba={base}", "--log", "{base}/out.log", "--lon", "skip", "--", "-results.txt"}},
      {"options after the operand", {"apply", "./-results.txt", "--log={base}/out.log", "--base", "{base}"}},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "a.txt", "one\n");
    WriteBytes(base / "-results.txt", "a.txt(1): ONE\n");
    std::vector<std::string> args;
    for (std::string a : c.args) {
      for (std::size_t at; (at = a.find("{base}")) != std::string::npos;) a.replace(at, 6, base.path());
      args.push_back(a);
    }
    const Outcome run = RunTool(args, InDirectory(base.path()));
    EXPECT_EQ(run.exit, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(ReadBytes(base / "a.txt"), "ONE\n") << c.name;
    EXPECT_EQ(ReadBytes(base / "out.log"), LogBytes({})) << c.name;
    // One line and one file: the counters speak in the singular.
    EXPECT_EQ(LastLine(run.err), "tarnwick: 1 line replaced, 0 not; 1 file written, 0 skipped") << c.name;
  }
}

// ------------------------------------------------------------ examples

// examples/ holds what tools/make-examples.sh makes, and applying its
// results.txt replaces every line but the one code page 932 cannot hold.
TEST(CliExamples, AreWhatTheScriptMakesAndApplyAsDescribed) {
  namespace fs = std::filesystem;
  TempDir made;
  const std::string source = TARNWICK_SOURCE_DIR;
  const std::string command = "bash '" + source + "/tools/make-examples.sh' '" + made.path() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(source + "/examples")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), source + "/examples").string();
    if (name == "README.md") continue;
    names.push_back(name);
    EXPECT_EQ(Hex(ReadBytes(made / name)), Hex(ReadBytes(entry.path()))) << name << " is not what the script makes";
  }
  std::size_t madeCount = 0;
  for (const auto& entry : fs::recursive_directory_iterator(made.path())) madeCount += entry.is_regular_file();
  EXPECT_EQ(madeCount, names.size());
  EXPECT_EQ(names.size(), 13u);

  const Outcome run = RunTool({"apply", "--base", made.path(), "--log", made / "Tarnwick.log", made / "results.txt"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(LastLine(run.err), Counters(16, 1, 12, 0)) << run.err;
  const std::string refused =
      made / "sjis/oshirase.txt" + "(6): 以上、よろしくお願いいたします。Merci beaucoup et à bientôt !";
  EXPECT_EQ(ReadBytes(made / "Tarnwick.log"),
            LogBytes({{"◆文字コードの変換に失敗しました（UTF-16LE ⇒ KC_SJIS）。\n" + refused + "\n", ""},
                      {"◆置換に失敗しました（このファイルの内容を見直してください）。\n" + refused, ""}}));
}

// ------------------------------------------------------------ on a terminal

TEST(CliTerminal, CtrlCCancelsAfterTheLineInHandAndDropsThatFile) {
  TempDir base;
  // Many files of a few lines each: every save is made durable, so the run
  // lasts long enough to be interrupted part of the way, also when the test
  // itself is slow to read the progress (a loaded machine).
  constexpr int kFiles = 4000, kLinesEach = 4;
  std::string results;
  std::string body;
  for (int l = 1; l <= kLinesEach; ++l) body += "行" + std::to_string(l) + "\r\n";
  const std::string original = Encode(body, "CP932");
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = "f" + std::to_string(f) + ".txt";
    WriteBytes(base / name, original);
    for (int l = 1; l <= kLinesEach; ++l) results += name + "(" + std::to_string(l) + "): 置換" + std::to_string(l) + "\n";
  }
  WriteBytes(base / "results.txt", results);
  std::string changedBody;
  for (int l = 1; l <= kLinesEach; ++l) changedBody += "置換" + std::to_string(l) + "\r\n";
  const std::string changed = Encode(changedBody, "CP932");

  PtyRun run({"apply", "--base", base.path(), base / "results.txt"});
  ASSERT_TRUE(run.started());
  // The progress line redraws as the run goes; once it shows a few files
  // written, Ctrl-C.
  for (std::size_t at = 0;;) {
    const std::size_t end = run.WaitFor(" written", at);
    ASSERT_NE(end, std::string::npos) << run.seen();
    const std::size_t digits = run.seen().rfind(' ', end - std::strlen(" written") - 1) + 1;
    if (std::atoi(run.seen().c_str() + digits) >= 3) break;
    at = end;
  }
  run.Type("\x03");
  const int exit = run.Finish();
  EXPECT_EQ(exit, 1) << run.seen();

  int written = 0, untouched = 0;
  for (int f = 0; f < kFiles; ++f) {
    const std::string bytes = ReadBytes(base / ("f" + std::to_string(f) + ".txt"));
    if (bytes == changed) {
      ++written;
      EXPECT_EQ(untouched, 0) << "file " << f << " written after an untouched one";
    } else {
      EXPECT_EQ(bytes, original) << "file " << f << " is neither as it was nor wholly replaced";
      ++untouched;
    }
  }
  EXPECT_GE(written, 3);
  EXPECT_GT(untouched, 0) << "the run was not cancelled";

  const std::string& seen = run.seen();
  const std::size_t summary = seen.find("Tarnwick: キャンセルしましたが、");
  ASSERT_NE(summary, std::string::npos) << seen;
  const int replaced = std::atoi(seen.c_str() + summary + std::strlen("Tarnwick: キャンセルしましたが、"));
  // Every line of the written files, and 1 to 4 lines of the dropped file in hand.
  EXPECT_GE(replaced - written * kLinesEach, 1) << seen.substr(summary);
  EXPECT_LE(replaced - written * kLinesEach, kLinesEach) << seen.substr(summary);
  EXPECT_NE(seen.find(Counters(replaced, 0, written, 0) + " (cancelled)"), std::string::npos) << seen.substr(summary);
}

TEST(CliTerminal, TheLongLineQuestion) {
  // The question is asked of the lines as they will be written.
  const std::string long1(2048, 'x'), long2(3000, 'y');
  const std::string before = "one\ntwo\r\nthree\rfour";
  const std::string both = "ONE\n" + long1 + "\r\n" + long2 + "\rFOUR";
  const struct {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> env;
    int prompts;
    std::string after;
    std::string summary;  // the summary line as shown
    int exit;
    std::string shown = {};  // also on the terminal
  } cases[] = {
      {"replace both", {"r", "r"}, {}, 2, both, "4行置換しました（", 0},
      {"skip, then replace", {"s", "r"}, {}, 2, "ONE\ntwo\r\n" + long2 + "\rFOUR", "3行置換しました（", 1},
      {"replace, not asked again", {"r!"}, {}, 1, both, "4行置換しました（", 0},
      {"skip, not asked again", {"s!"}, {}, 1, "ONE\ntwo\r\nthree\rFOUR", "2行置換しました（", 1},
      // Cancel all: the run stops and the file in hand is not saved.
      {"cancel all", {"c"}, {}, 1, before, "キャンセルしましたが、1行置換しました（", 1},
      // Edit the proposed text with the user's editor, then replace.
      {"edit, then replace", {"e", "r", "r"}, {"VISUAL=sed -i s/xx*/EDITED/", "EDITOR=false"}, 3,
       "ONE\nEDITED\r\n" + long2 + "\rFOUR", "4行置換しました（", 0,
       "editing the proposed text with sed -i s/xx*/EDITED/ ($VISUAL)"},
      {"edit with $EDITOR when $VISUAL is empty", {"e", "r", "r"}, {"VISUAL=", "EDITOR=sed -i s/xx*/EDITED/"}, 3,
       "ONE\nEDITED\r\n" + long2 + "\rFOUR", "4行置換しました（", 0,
       "editing the proposed text with sed -i s/xx*/EDITED/ ($EDITOR)"},
      // The lines are shown by their start and end; whole on request.
      {"whole lines on request", {"w", "r", "r"}, {}, 3, both, "4行置換しました（", 0,
       "  present:  two\r\n  proposed: " + long1 + "\r\n"},
      // Nothing typed is a skip.
      {"empty answers skip", {"", ""}, {}, 2, "ONE\ntwo\r\nthree\rFOUR", "2行置換しました（", 1},
  };
  for (const auto& c : cases) {
    TempDir base;
    WriteBytes(base / "f.txt", before);
    WriteBytes(base / "results.txt", "f.txt(1): ONE\nf.txt(2): " + long1 + "\nf.txt(3): " + long2 + "\nf.txt(4): FOUR\n");
    PtyRun run({"apply", "--base", base.path(), base / "results.txt"}, c.env);
    ASSERT_TRUE(run.started());
    int prompts = 0;
    bool askedForLog = false;
    std::size_t at = 0;
    for (;;) {
      const int which = run.WaitForAny({"not to be asked again: ", "[y/N] "}, at);
      if (which < 0) break;
      if (which == 0) {
        const std::size_t i = static_cast<std::size_t>(prompts++);
        run.Type((i < c.answers.size() ? c.answers[i] : "s") + "\n");
      } else {
        askedForLog = true;
        run.Type("n\n");
      }
    }
    const int exit = run.Finish();
    EXPECT_EQ(exit, c.exit) << c.name << "\n" << run.seen();
    EXPECT_EQ(prompts, c.prompts) << c.name;
    EXPECT_EQ(askedForLog, c.exit != 0) << c.name << ": the log is offered only when there are messages";
    EXPECT_EQ(ReadBytes(base / "f.txt"), c.after) << c.name;
    EXPECT_NE(run.seen().find("Tarnwick: " + c.summary), std::string::npos) << c.name << "\n" << run.seen();
    // The question names the line and the limit.
    EXPECT_NE(run.seen().find("置換対象行（2）が規定（2048バイト）以上です。"), std::string::npos) << c.name;
    EXPECT_NE(run.seen().find("  proposed: " + std::string(60, 'x') + " … [1928 characters left out] … " +
                              std::string(60, 'x') + "\r\n"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(run.seen().find("  proposed: " + long1) != std::string::npos, c.shown.starts_with("  present"))
        << c.name;
    EXPECT_NE(run.seen().find(c.shown), std::string::npos) << c.name << "\n" << run.seen();
  }
}

// A line shown by its start and end is cut between characters, never inside
// one: a character beyond the BMP counts once and stays whole.
TEST(CliTerminal, TheQuestionCutsALongLineBetweenCharacters) {
  TempDir base;
  std::string emoji;
  for (int i = 0; i < 1000; ++i) emoji += "😀";
  // The question is asked of the line as it will be written: the proposed one.
  WriteBytes(base / "f.txt", "one\nold\n");
  WriteBytes(base / "results.txt", "f.txt(2): <" + emoji + ">\n");
  PtyRun run({"apply", "--base", base.path(), base / "results.txt"});
  ASSERT_TRUE(run.started());
  std::size_t at = 0;
  ASSERT_EQ(run.WaitForAny({"not to be asked again: "}, at), 0) << run.seen();
  run.Type("s\n");
  for (; run.WaitForAny({"[y/N] "}, at) == 0;) run.Type("n\n");
  EXPECT_EQ(run.Finish(), 1);
  std::string head = "<", tail;
  for (int i = 0; i < 59; ++i) head += "😀", tail += "😀";
  EXPECT_NE(run.seen().find("  proposed: " + head + " … [882 characters left out] … " + tail + ">\r\n"),
            std::string::npos)
      << run.seen();
  EXPECT_NE(run.seen().find("  present:  old\r\n"), std::string::npos);
}

// Ctrl-C while the long-line question waits for an answer ends the question
// at once and cancels the run, though the signal may reach a thread other
// than the one reading the answer.
TEST(CliTerminal, CtrlCAtTheQuestionCancelsAtOnce) {
  TempDir base;
  WriteBytes(base / "f.txt", "one\ntwo\n");
  WriteBytes(base / "results.txt", "f.txt(1): ONE\nf.txt(2): " + std::string(2048, 'x') + "\n");
  PtyRun run({"apply", "--base", base.path(), base / "results.txt"});
  ASSERT_TRUE(run.started());
  const std::size_t asked = run.WaitFor("not to be asked again: ");
  ASSERT_NE(asked, std::string::npos) << run.seen();
  run.Type("\x03");
  const std::size_t summary = run.WaitFor("Tarnwick: キャンセルしましたが、", asked, 5000);
  EXPECT_NE(summary, std::string::npos) << "still asking 5 s after Ctrl-C:\n" << run.seen().substr(asked);
  if (summary == std::string::npos) run.Type("\n");  // let it go on
  for (std::size_t at = asked; run.WaitForAny({"[y/N] "}, at) == 0;) run.Type("n\n");
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_EQ(ReadBytes(base / "f.txt"), "one\ntwo\n");
}

}  // namespace
}  // namespace tarnwick::testing

#endif  // TARNWICK_CLI
