// Which regular-expression engine the search uses: PCRE2 (compiled to
// machine code, and interpreted) against RE2, matching line by line as the
// search does, over the decoded text of a tree (the UTF-8 copy the search
// benchmark makes). Prints the time of each engine for each pattern and the
// matching lines it counted (which must agree).
//   regex_engines DIR [RUNS]
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Times PCRE2 with and without its JIT, and RE2, over the same lines. main loads the files that
// pass ValidUtf8, Lines cuts them into views, and each pattern is then compiled outside the timed
// loop and matched against one line after another. The views point into the loaded strings, which
// must stay in place until the last match. CR LF counts as one line end, and the piece after the
// last line end is always added: "a", CR LF, "b", LF gives "a", "b" and an empty line.
std::vector<std::string_view> Lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back(text.data() + start, i - start);
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  lines.emplace_back(text.data() + start, text.size() - start);
  return lines;
}

bool ValidUtf8(std::string_view s) {
  std::u32string ignored;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte; 0 refuses a stray continuation byte, and also C0 and C1,
    // which could only begin overlong forms. For 議, E8 AD B0, the lead E8 gives 3 and the loop
    // below checks AD and B0.
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: regex_engines DIR [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (!ValidUtf8(s.str())) continue;  // binary files
    texts.push_back(s.str());
    bytes += texts.back().size();
  }
  std::vector<std::string_view> lines;
  // Starts only when all texts are loaded: a growing vector moves its strings, and a short string
  // keeps its characters inside itself, so earlier views would dangle.
  for (const auto& t : texts) {
    auto l = Lines(t);
    lines.insert(lines.end(), l.begin(), l.end());
  }
  std::printf("%zu MB, %zu lines\n", bytes >> 20, lines.size());

  struct Pattern {
    const char* name;
    std::string pcre;  // in PCRE2's syntax
    std::string re2;   // the same in RE2's
    bool caseless;
  };
  const std::vector<Pattern> patterns = {
      {"word 議事録", "議事録", "議事録", false},
      {"regex 第[0-9]+回議事録", "第[0-9]+回議事録", "第[0-9]+回議事録", false},
      {"-i word", "(?:会議)", "(?:会議)", true},
      {"-w word", "(?<!\\w)(?:会議)(?!\\w)", "", false},  // RE2 has no look-around
      {"class-heavy \\w+さん", "\\w+さん", "\\w+さん", false},
  };
  // Returns the median time and the last run's count. Three runs take the middle one, four the
  // third fastest. The std::function is called once per run, not per line, so its cost does not
  // weigh on the result.
  auto time = [&](const std::function<std::size_t()>& run) {
    std::vector<double> t;
    std::size_t count = 0;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      count = run();
      t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return std::make_pair(t[t.size() / 2], count);
  };
  for (const auto& p : patterns) {
    std::printf("%-26s", p.name);
    for (bool jit : {true, false}) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      // PCRE2_UCP makes \w follow Unicode properties, so kanji are word characters: the -w pattern
      // finds 会議 before a full stop but not in 会議録.
      std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | (p.caseless ? PCRE2_CASELESS : 0);
      pcre2_code* code =
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.pcre.data()), p.pcre.size(), flags, &error, &offset, nullptr);
      if (jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
      // One offset pair is enough, as only the fact of a match is used; the block is shared by all
      // lines.
      pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
      const auto [seconds, count] = time([&] {
        // A result of 0 or more is a match, a negative one is none or an error. PCRE2_NO_UTF_CHECK
        // spares a check of each line; cutting at CR and LF cannot split a UTF-8 sequence, whose
        // bytes are all 80 or above. PCRE2_NO_JIT holds the second pass to the interpreter.
        std::size_t n = 0;
        for (auto line : lines)
          n += pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                           jit ? PCRE2_NO_UTF_CHECK : PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, nullptr) >= 0;
        return n;
      });
      std::printf("  PCRE2%s %.3f s (%zu)", jit ? "-JIT" : "     ", seconds, count);
      pcre2_match_data_free(data);
      pcre2_code_free(code);
    }
    // An empty RE2 pattern marks one that RE2 cannot express, so it is skipped rather than
    // compiled, where it would match every line.
    if (!p.re2.empty()) {
      RE2::Options options;
      options.set_case_sensitive(!p.caseless);
      const RE2 re(p.re2, options);
      const auto [seconds, count] = time([&] {
        std::size_t n = 0;
        // PartialMatch looks anywhere in the line, as pcre2_match does without anchoring.
        for (auto line : lines) n += RE2::PartialMatch(line, re);
        return n;
      });
      std::printf("  RE2 %.3f s (%zu)", seconds, count);
    } else {
      std::printf("  RE2 (no look-around)");
    }
    std::printf("\n");
  }
}
