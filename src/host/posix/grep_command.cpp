// tarnwick grep: the search whose results apply takes.
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <new>
#include <system_error>
#include <thread>

#include "detect/legacy_detector.h"
#include "host/posix/charset_hints.h"
#include "host/posix/commands.h"
#include "search/file_search.h"
#include "search/matcher.h"
#include "search/needle.h"
#include "search/walk.h"

namespace tarnwick {

const char kGrepSynopsis[] = "[OPTION]... PATTERN [PATH]...";
const char kGrepHelp[] =
    "grep searches each PATH (default: the current folder) for lines matching\n"
    "PATTERN, reading every file in its own charset and line ends as apply does,\n"
    "and prints \"path(N): text\" lines that apply writes back. Patterns are PCRE2\n"
    "regular expressions matched against each line's text in UTF-8. Files decided\n"
    "as binary are skipped; a line that cannot be decoded is named on standard\n"
    "error and never printed.\n"
    "  -e, --regexp=PATTERN      a pattern (repeatable); a match of any is a match\n"
    "  -F, --fixed-strings       patterns are texts, not regular expressions\n"
    "  -i, --ignore-case         Unicode case folding\n"
    "  -w, --word-regexp         matches only as whole words\n"
    "  -v, --invert-match        select the lines that do not match\n"
    "  -m, --max-count=NUM       at most NUM selected lines per file\n"
    "  -l, --files-with-matches  print only the paths of files with selected lines\n"
    "  -c, --count               print path:count for each file with selected lines\n"
    "      --format=FORMAT       paren \"path(N): text\" (default; N counts CR, LF and\n"
    "                            CR LF line ends), colon \"path:N:text\", vimgrep\n"
    "                            \"path:N:C:text\" (N counts LF line ends only, as grep\n"
    "                            tools do; C is the match's byte column), or\n"
    "                            code-search (VS Code's search editor; N as paren)\n"
    "  -A, --after-context=NUM   print NUM lines after each selected line\n"
    "  -B, --before-context=NUM  print NUM lines before each selected line\n"
    "  -C, --context=NUM         print NUM lines before and after; context lines are\n"
    "                            \"path(N):- text\" (paren), \"path-N-text\" (colon) or\n"
    "                            \"  N  text\" (code-search), \"--\" between groups\n"
    "      --null                colon: a NUL after each path (grep -Z's form)\n"
    "      --jis-variants        print the characters that converters map two ways\n"
    "                            (CP932 81 60 and the like) as the JIS table does\n"
    "                            (81 60 as U+301C), as Emacs decodes them\n"
    "      --color[=WHEN]        auto (on a terminal; the default, and what --color\n"
    "                            alone means), always or never\n"
    "  -g, --glob=GLOB           search only files matching GLOB; !GLOB excludes\n"
    "                            (repeatable; a GLOB without \"/\" matches the name)\n"
    "      --hidden              also search hidden files and folders\n"
    "      --no-ignore           do not read .gitignore, .ignore or git's\n"
    "                            exclude rules\n"
    "  -L, --follow              follow symbolic links\n"
    "  -E, --encoding=NAME       read every file as charset NAME (sjis, euc-jp,\n"
    "                            iso-2022-jp, utf-8, utf-16le, ...); GLOB=NAME only\n"
    "                            the files GLOB matches (repeatable; see ENCODING)\n"
    "      --verbose             name the files skipped as binary, with their kind,\n"
    "                            the charset hints passed over, with the reason, and\n"
    "                            grep's own output\n"
    "  -n, -H, -r                taken and changed nothing: lines are always\n"
    "                            numbered, files named and folders searched\n"
    "  -R                        the same as -L, as in GNU grep\n"
    "A file that is grep's own standard output is not searched.\n";

namespace {

// Options the way every command takes them (command_line.h); the help's
// option lines are listed under `tarnwick --help` with the other commands'.
constexpr OptionSpec kOptions[] = {
    {"regexp", 'e', true},          {"fixed-strings", 'F', false}, {"ignore-case", 'i', false},
    {"word-regexp", 'w', false},    {"invert-match", 'v', false},  {"max-count", 'm', true},
    {"files-with-matches", 'l', false}, {"count", 'c', false},     {"format", 0, true},
    {"color", 0, true, true},       {"colour", 0, true, true},     {"glob", 'g', true},
    {"hidden", 0, false},           {"no-ignore", 0, false},       {"follow", 'L', false},
    {"verbose", 0, false},          {"encoding", 'E', true},       {"after-context", 'A', true},
    {"before-context", 'B', true},  {"context", 'C', true},        {"null", 0, false},
    {"jis-variants", 0, false},
    // The habits of grep users: what Tarnwick does always, and -R.
    {"line-number", 'n', false},    {"with-filename", 'H', false}, {"recursive", 'r', false},
    {"dereference-recursive", 'R', false},
};

}  // namespace

std::span<const OptionSpec> GrepOptions() { return kOptions; }

namespace {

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
  search::WalkOptions walk;
  std::string color = "auto";
  std::vector<std::string> encodings;
};

// What the parsed options mean; a problem is a usage error.
std::optional<std::string> Interpret(ParsedOptions& parsed, GrepArguments& a) {
  bool patternGiven = false;
  for (const auto& [name, v] : parsed.options) {
    if (name == "regexp") a.patterns.push_back(v), patternGiven = true;
    else if (name == "glob") a.walk.globs.push_back(v);
    else if (name == "encoding") a.encodings.push_back(v);
    else if (name == "format") {
      if (v == "paren") a.search.format = search::OutputFormat::Paren;
      else if (v == "colon") a.search.format = search::OutputFormat::Colon;
      else if (v == "vimgrep") a.search.format = search::OutputFormat::Vimgrep;
      else if (v == "code-search") a.search.format = search::OutputFormat::CodeSearch;
      else return "--format takes paren, colon, vimgrep or code-search";
    } else if (name == "after-context" || name == "before-context" || name == "context") {
      std::uint64_t n = 0;
      if (!ParseCount(v, n) || n > 0xFFFFFFFFull) return "--" + name + " takes a number";
      if (name != "before-context") a.search.after = n;
      if (name != "after-context") a.search.before = n;
    } else if (name == "max-count") {
      std::uint64_t n = 0;
      if (!ParseCount(v, n)) return "--max-count takes a number";
      a.search.maxCount = n;
    } else if (name == "color" || name == "colour") {
      if (!v.empty() && v != "auto" && v != "always" && v != "never") return "--color takes auto, always or never";
      a.color = v.empty() ? "auto" : v;
    } else if (name == "fixed-strings") a.pattern.fixedStrings = true;
    else if (name == "ignore-case") a.pattern.ignoreCase = true;
    else if (name == "word-regexp") a.pattern.wholeWords = true;
    else if (name == "invert-match") a.search.invert = true;
    else if (name == "hidden") a.walk.hidden = true;
    else if (name == "no-ignore") a.walk.noIgnore = true;
    else if (name == "follow" || name == "dereference-recursive") a.walk.follow = true;
    else if (name == "verbose") a.search.verbose = true;
    else if (name == "null") a.search.null = true;
    else if (name == "jis-variants") a.search.jisVariants = true;
    else if (name == "files-with-matches") a.search.listing = search::Listing::FilesWithMatches;
    else if (name == "count") a.search.listing = search::Listing::Count;
  }
  std::vector<std::string>& operands = parsed.operands;
  if (!patternGiven) {
    if (operands.empty()) return "missing PATTERN operand";
    a.patterns.push_back(operands.front());
    operands.erase(operands.begin());
  }
  a.paths = std::move(operands);
  const bool context = a.search.before > 0 || a.search.after > 0;
  if (context && a.search.format == search::OutputFormat::Vimgrep)
    return "context lines are not printed in vimgrep format (one line per match)";
  if (a.search.null && a.search.format != search::OutputFormat::Colon)
    return "--null goes with --format=colon";
  if (a.search.format == search::OutputFormat::CodeSearch && a.search.listing != search::Listing::Lines)
    return "--format=code-search prints lines, not counts or file names";
  return std::nullopt;
}

// The processors this process may run on (taskset, cgroups' cpusets), not
// those of the machine.
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned count = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::max(1u, std::min(count, 64u));
}

// `tarnwick grep P > results.txt` inside the tree: results.txt is the output
// being written, by device and inode whatever its name, and is not read.
struct OwnOutput {
  bool regular = false;
  struct stat out {};
  OwnOutput() { regular = fstat(1, &out) == 0 && S_ISREG(out.st_mode); }
  bool Is(const std::string& path) const {
    struct stat st {};
    return regular && ::stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
  }
};

}  // namespace

ExitStatus RunGrep(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, kOptions, parsed))) return *end;
  GrepArguments a;
  if (auto problem = Interpret(parsed, a)) return UsageError(*problem);
  std::string problem;
  CharsetHints hints;
  for (const std::string& value : a.encodings)
    if (!hints.AddOption(value, problem)) return UsageError(problem);
  hints.SetVerbose(a.search.verbose);
  const auto matcher = search::Matcher::Create(a.patterns, a.pattern, problem);
  if (!matcher) return UsageError(problem);
  if (a.search.format == search::OutputFormat::CodeSearch) a.color = "never";
  if (a.color == "always") a.search.color = true;
  else if (a.color == "auto") {
    const char* term = std::getenv("TERM");
    a.search.color = isatty(1) && !(term && std::string(term) == "dumb");
  }

  const bool codeSearch = a.search.format == search::OutputFormat::CodeSearch;
  const bool context = a.search.before > 0 || a.search.after > 0;
  bool printedAny = false;
  std::string body;
  std::uint64_t results = 0, files = 0;

  // The walk runs on a thread of its own and hands each file to the
  // workers as it finds it; the files are printed in the order of the walk,
  // each file's output and messages together, as soon as the ones before
  // it are. A path that could not be walked takes its place in that order.
  // A variant printed in its JIS form may have no bytes of its own in the
  // file: no needle then.
  search::NeedleTable needles(a.search.jisVariants ? std::string() : matcher->requiredText(),
                              matcher->requiredCaseless());
  const search::Prefilter prefilter(needles);
  struct Entry {
    std::string path;
    search::FileReport report;
    bool done = false;
  };
  std::deque<Entry> entries;  // from the one at `base` on
  std::size_t base = 0, taken = 0;
  bool walked = false;
  // Who waits, so that a thread is woken only when it has something to do:
  // a search of many small files is otherwise mostly threads waking.
  std::size_t idle = 0;       // workers waiting for a path
  bool printerWaits = false;  // the printer waits for the entry at `base`
  std::mutex mutex;
  std::condition_variable work, finished;
  struct Sink : search::WalkSink {
    std::deque<Entry>& entries;
    std::mutex& mutex;
    std::condition_variable& work;
    std::condition_variable& finished;
    std::size_t& idle;
    bool& printerWaits;
    Sink(std::deque<Entry>& e, std::mutex& m, std::condition_variable& w, std::condition_variable& f,
         std::size_t& i, bool& p)
        : entries(e), mutex(m), work(w), finished(f), idle(i), printerWaits(p) {}
    void File(std::string path) override {
      if (ownOutput.Is(path)) {
        // Named in the walk's order; no failure.
        if (verbose) Error("tarnwick grep: " + path + ": the output itself, skipped\n");
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      entries.push_back(Entry{std::move(path), {}, false});
      if (idle) work.notify_one();
    }
    const OwnOutput ownOutput;
    bool verbose = false;
    void Error(std::string message) override {
      std::lock_guard<std::mutex> lock(mutex);
      Entry e;
      e.report.err = std::move(message);
      e.done = true;
      entries.push_back(std::move(e));
      if (printerWaits) finished.notify_one();
    }
  } sink(entries, mutex, work, finished, idle, printerWaits);
  sink.verbose = a.search.verbose;
  bool walkFailed = false;
  auto walk = [&] {
    walkFailed = !search::WalkFiles(a.paths, a.walk, sink);
    std::lock_guard<std::mutex> lock(mutex);
    walked = true;
    work.notify_all();
    finished.notify_one();
  };
  std::thread walker;
  try {
    walker = std::thread(walk);
  } catch (const std::system_error&) {
    walk();  // no thread for it: the whole walk first
  }
  // A large file's charset is decided on every processor.
  const unsigned processors = UsableProcessors();
  SetLegacyDetectorThreads(processors);
  a.search.threads = processors;
  std::vector<std::thread> workers;
  auto searchFiles = [&] {
    search::FileSearcher searcher(a.search, *matcher, needles, &prefilter, &hints);
    std::vector<std::pair<std::size_t, std::string>> batch;
    std::vector<search::FileReport> reports;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (!(taken < base + entries.size() || walked)) {
        ++idle;
        work.wait(lock);
        --idle;
      }
      if (taken >= base + entries.size()) return;
      // A few files at once where many wait, one where few do (the first
      // lines are not to wait for a batch).
      const std::size_t first = taken, waiting = base + entries.size() - taken;
      const std::size_t count = std::clamp<std::size_t>(waiting / processors, 1, 16);
      taken += count;
      batch.clear();
      for (std::size_t k = first; k < first + count; ++k)
        if (!entries[k - base].done) batch.emplace_back(k, entries[k - base].path);  // else a path not walked
      lock.unlock();
      reports.assign(batch.size(), {});
      for (std::size_t j = 0; j < batch.size(); ++j) {
        try {
          searcher.Search(batch[j].second, reports[j]);
        } catch (const std::bad_alloc&) {
          reports[j] = {};
          reports[j].err = "tarnwick grep: " + batch[j].second + ": not enough memory to search it\n";
          reports[j].failed = true;
        }
      }
      lock.lock();
      // None of these is done, so none has left the queue: `base` <= `first`.
      for (std::size_t j = 0; j < batch.size(); ++j) {
        Entry& entry = entries[batch[j].first - base];
        entry.report = std::move(reports[j]);
        entry.done = true;
      }
      if (printerWaits && base >= first && base < first + count) finished.notify_one();
    }
  };
  for (unsigned t = 0; t < processors; ++t) {
    try {
      workers.emplace_back(searchFiles);
    } catch (const std::system_error&) {
      break;  // fewer threads search the same files
    }
  }
  if (workers.empty()) searchFiles();  // no thread at all: this one searches, once the walk is done
  bool failed = false;
  bool selected = false;
  for (;;) {
    search::FileReport report;
    {
      std::unique_lock<std::mutex> lock(mutex);
      printerWaits = true;
      finished.wait(lock, [&] { return (!entries.empty() && entries.front().done) || (walked && entries.empty()); });
      printerWaits = false;
      if (entries.empty()) break;
      report = std::move(entries.front().report);
      entries.pop_front();
      ++base;
    }
    if (!report.err.empty()) {
      std::fflush(stdout);
      std::fputs(report.err.c_str(), stderr);
    }
    // grep's "--" between groups of context stands between files too; VS
    // Code's header counts every file first, so its output waits.
    if (codeSearch) {
      body += report.out;
      results += report.results;
      files += report.selected > 0 ? 1 : 0;
    } else {
      if (context && printedAny && !report.out.empty()) std::fputs("--\n", stdout);
      std::fwrite(report.out.data(), 1, report.out.size(), stdout);
      printedAny = printedAny || !report.out.empty();
    }
    failed = failed || report.failed;
    selected = selected || report.selected > 0;
  }
  if (walker.joinable()) walker.join();
  failed = failed || walkFailed;
  for (auto& w : workers) w.join();
  if (codeSearch) {
    search::CodeSearchQuery query;
    query.patterns = a.patterns;
    query.fixedStrings = a.pattern.fixedStrings;
    query.ignoreCase = a.pattern.ignoreCase;
    query.wholeWords = a.pattern.wholeWords;
    query.noIgnore = a.walk.noIgnore;
    query.globs = a.walk.globs;
    query.contextLines = std::max(a.search.before, a.search.after);
    const std::string header = search::CodeSearchHeader(query, results, files);
    std::fwrite(header.data(), 1, header.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
  }
  std::fflush(stdout);
  return failed ? ExitStatus::Usage : selected ? ExitStatus::Done : ExitStatus::NotAll;
}

}  // namespace tarnwick
