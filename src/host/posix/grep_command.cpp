#include "host/posix/grep_command.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "host/posix/grep_walk.h"
#include "search/file_search.h"
#include "search/matcher.h"
#include "search/needle.h"

namespace tarnwick {

namespace {

constexpr int kExitMatched = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitError = 2;

const char kGrepUsage[] =
    "Usage: tarnwick grep [OPTION]... PATTERN [PATH]...\n"
    "       tarnwick grep [OPTION]... -e PATTERN... [PATH]...\n"
    "Searches each PATH (default: the current folder) for lines matching PATTERN,\n"
    "reading every file in its own charset and line ends as `tarnwick apply` does,\n"
    "and prints \"path(N): text\" lines that `tarnwick apply` writes back.\n"
    "\n"
    "  -e, --regexp=PATTERN      a pattern (repeatable); a match of any is a match\n"
    "  -F, --fixed-strings       patterns are texts, not regular expressions\n"
    "  -i, --ignore-case         Unicode case folding\n"
    "  -w, --word-regexp         matches only as whole words\n"
    "  -v, --invert-match        select the lines that do not match\n"
    "  -m, --max-count=NUM       at most NUM selected lines per file\n"
    "  -l, --files-with-matches  print only the paths of files with selected lines\n"
    "  -c, --count               print path:count for each file with selected lines\n"
    "      --format=FORMAT       paren \"path(N): text\" (default; N counts CR, LF and\n"
    "                            CR LF line ends), colon \"path:N:text\" or vimgrep\n"
    "                            \"path:N:C:text\" (N counts LF line ends only, as grep\n"
    "                            tools do; C is the match's byte column)\n"
    "      --color=WHEN          auto (on a terminal), always or never\n"
    "  -g, --glob=GLOB           search only files matching GLOB; !GLOB excludes\n"
    "                            (repeatable; a GLOB without \"/\" matches the name)\n"
    "      --hidden              also search hidden files and folders\n"
    "      --no-ignore           do not read .gitignore, .ignore or git's exclude rules\n"
    "  -L, --follow              follow symbolic links\n"
    "      --verbose             name the files skipped as binary, with their kind\n"
    "  -h, --help                show this help\n"
    "\n"
    "Patterns are PCRE2 regular expressions matched against each line's text in\n"
    "UTF-8. Files decided as binary are skipped; a line that cannot be decoded is\n"
    "named on standard error and never printed.\n"
    "Exit status: 0 if a line was selected, 1 if none was, 2 if an error occurred.\n";

int UsageError(const std::string& problem) {
  std::cerr << "tarnwick grep: " << problem << "\nTry 'tarnwick grep --help' for more information.\n";
  return kExitError;
}

bool ParseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

struct GrepArguments {
  std::vector<std::string> patterns;
  std::vector<std::string> paths;
  search::PatternOptions pattern;
  search::SearchOptions search;
  WalkOptions walk;
  std::string color = "auto";
  bool help = false;
};

// GNU style: short options may be grouped (-inw) and take their value
// attached or as the next argument; long ones as --opt=VALUE or --opt VALUE;
// "--" ends the options.
std::optional<std::string> Parse(const std::vector<std::string>& args, GrepArguments& a) {
  bool patternGiven = false;
  std::vector<std::string> operands;
  auto setFormat = [&](const std::string& v) -> bool {
    if (v == "paren") a.search.format = search::OutputFormat::Paren;
    else if (v == "colon") a.search.format = search::OutputFormat::Colon;
    else if (v == "vimgrep") a.search.format = search::OutputFormat::Vimgrep;
    else return false;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> inlineValue;
      if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
      auto value = [&]() -> std::optional<std::string> {
        if (inlineValue) return inlineValue;
        if (i + 1 < args.size()) return args[++i];
        return std::nullopt;
      };
      auto flag = [&](bool& target) -> std::optional<std::string> {
        if (inlineValue) return "option '--" + name + "' takes no value";
        target = true;
        return std::nullopt;
      };
      std::optional<std::string> problem;
      if (name == "regexp" || name == "max-count" || name == "glob" || name == "format" || name == "color" ||
          name == "colour") {
        const auto v = value();
        if (!v) return "option '--" + name + "' needs a value";
        if (name == "regexp") a.patterns.push_back(*v), patternGiven = true;
        else if (name == "glob") a.walk.globs.push_back(*v);
        else if (name == "format") {
          if (!setFormat(*v)) return "--format takes paren, colon or vimgrep";
        } else if (name == "max-count") {
          std::uint64_t n = 0;
          if (!ParseCount(*v, n)) return "--max-count takes a number";
          a.search.maxCount = n;
        } else {
          if (*v != "auto" && *v != "always" && *v != "never") return "--color takes auto, always or never";
          a.color = *v;
        }
      } else if (name == "fixed-strings") problem = flag(a.pattern.fixedStrings);
      else if (name == "ignore-case") problem = flag(a.pattern.ignoreCase);
      else if (name == "word-regexp") problem = flag(a.pattern.wholeWords);
      else if (name == "invert-match") problem = flag(a.search.invert);
      else if (name == "hidden") problem = flag(a.walk.hidden);
      else if (name == "no-ignore") problem = flag(a.walk.noIgnore);
      else if (name == "follow") problem = flag(a.walk.follow);
      else if (name == "verbose") problem = flag(a.search.verbose);
      else if (name == "help") problem = flag(a.help);
      else if (name == "files-with-matches" || name == "count") {
        bool on = false;
        problem = flag(on);
        a.search.listing = name == "count" ? search::Listing::Count : search::Listing::FilesWithMatches;
      } else return "unknown option '--" + name + "'";
      if (problem) return problem;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        if (c == 'e' || c == 'm' || c == 'g') {
          std::string v;
          if (k + 1 < arg.size()) v = arg.substr(k + 1);
          else if (i + 1 < args.size()) v = args[++i];
          else return std::string("option '-") + c + "' needs a value";
          if (c == 'e') a.patterns.push_back(v), patternGiven = true;
          else if (c == 'g') a.walk.globs.push_back(v);
          else {
            std::uint64_t n = 0;
            if (!ParseCount(v, n)) return "-m takes a number";
            a.search.maxCount = n;
          }
          break;
        }
        switch (c) {
          case 'F': a.pattern.fixedStrings = true; break;
          case 'i': a.pattern.ignoreCase = true; break;
          case 'w': a.pattern.wholeWords = true; break;
          case 'v': a.search.invert = true; break;
          case 'l': a.search.listing = search::Listing::FilesWithMatches; break;
          case 'c': a.search.listing = search::Listing::Count; break;
          case 'L': a.walk.follow = true; break;
          case 'h': a.help = true; break;
          default: return std::string("unknown option '-") + c + "'";
        }
      }
      continue;
    }
    operands.push_back(arg);
  }
  if (a.help) return std::nullopt;
  if (!patternGiven) {
    if (operands.empty()) return "no PATTERN given";
    a.patterns.push_back(operands.front());
    operands.erase(operands.begin());
  }
  a.paths = std::move(operands);
  return std::nullopt;
}

}  // namespace

int RunGrepCommand(const std::vector<std::string>& args) {
  GrepArguments a;
  if (auto problem = Parse(args, a)) return UsageError(*problem);
  if (a.help) {
    std::cout << kGrepUsage;
    return kExitMatched;
  }
  std::string problem;
  const auto matcher = search::Matcher::Create(a.patterns, a.pattern, problem);
  if (!matcher) return UsageError(problem);
  if (a.color == "always") a.search.color = true;
  else if (a.color == "auto") {
    const char* term = std::getenv("TERM");
    a.search.color = isatty(1) && !(term && std::string(term) == "dumb");
  }

  const WalkResult walk = CollectFiles(a.paths, a.walk);
  std::fputs(walk.errors.c_str(), stderr);
  bool failed = walk.failed;
  bool selected = false;

  // Files are searched on every processor at once and printed in the order
  // of the walk, each file's output and messages together.
  search::NeedleTable needles(matcher->requiredText());
  const search::Prefilter prefilter(needles);
  const std::size_t count = walk.files.size();
  std::vector<search::FileReport> reports(count);
  std::vector<char> done(count, 0);
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> nextFile{0};
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::min<std::size_t>(threads, count); ++t) {
    workers.emplace_back([&] {
      search::FileSearcher searcher(a.search, *matcher, needles, &prefilter);
      for (std::size_t k; (k = nextFile.fetch_add(1)) < count;) {
        search::FileReport report;
        searcher.Search(walk.files[k], report);
        std::lock_guard<std::mutex> lock(mutex);
        reports[k] = std::move(report);
        done[k] = 1;
        ready.notify_all();
      }
    });
  }
  for (std::size_t k = 0; k < count; ++k) {
    search::FileReport report;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return done[k] != 0; });
      report = std::move(reports[k]);
    }
    if (!report.err.empty()) {
      std::fflush(stdout);
      std::fputs(report.err.c_str(), stderr);
    }
    std::fwrite(report.out.data(), 1, report.out.size(), stdout);
    failed = failed || report.failed;
    selected = selected || report.selected > 0;
  }
  for (auto& w : workers) w.join();
  std::fflush(stdout);
  return failed ? kExitError : selected ? kExitMatched : kExitNoMatch;
}

}  // namespace tarnwick
