// tarnwick grep: the search whose results apply takes.
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <iostream>
#include <mutex>
#include <optional>
#include <new>
#include <system_error>
#include <thread>

#include "detect/legacy_detector.h"
#include "host/posix/charset_hints.h"
#include "host/posix/messages.h"
#include "host/posix/commands.h"
#include "search/file_search.h"
#include "search/matcher.h"
#include "search/needle.h"
#include "search/walk.h"

namespace tarnwick {

const char kGrepSynopsis[] = "[OPTION]... PATTERN [PATH]...";
const char* const kGrepHelp = N_(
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
    "A file that is grep's own standard output is not searched.\n");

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

// The span points at a constant of static lifetime, so callers may keep it for the whole run.
std::span<const OptionSpec> GrepOptions() { return kOptions; }

namespace {

// Takes digits only, so a sign, a space or an empty text is refused. The limit of 18 digits keeps
// the multiplication from overflowing, since 999999999999999999 still fits in 64 bits.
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
      else return Tr("--format takes paren, colon, vimgrep or code-search");
    } else if (name == "after-context" || name == "before-context" || name == "context") {
      std::uint64_t n = 0;
      if (!ParseCount(v, n) || n > 0xFFFFFFFFull) return Tr("--{option} takes a number", {{"option", name}});
      if (name != "before-context") a.search.after = n;
      if (name != "after-context") a.search.before = n;
    } else if (name == "max-count") {
      std::uint64_t n = 0;
      if (!ParseCount(v, n)) return Tr("--{option} takes a number", {{"option", "max-count"}});
      a.search.maxCount = n;
    } else if (name == "color" || name == "colour") {
      if (!v.empty() && v != "auto" && v != "always" && v != "never") return Tr("--color takes auto, always or never");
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
    if (operands.empty()) return Tr("missing PATTERN operand");
    a.patterns.push_back(operands.front());
    operands.erase(operands.begin());
  }
  a.paths = std::move(operands);
  const bool context = a.search.before > 0 || a.search.after > 0;
  if (context && a.search.format == search::OutputFormat::Vimgrep)
    return Tr("context lines are not printed in vimgrep format (one line per match)");
  if (a.search.null && a.search.format != search::OutputFormat::Colon)
    return Tr("--null goes with --format=colon");
  if (a.search.format == search::OutputFormat::CodeSearch && a.search.listing != search::Listing::Lines)
    return Tr("--format=code-search prints lines, not counts or file names");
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
// being written, by device and inode whatever its name, and is not read. The
// folder's own listing gives each file's inode: only a file with the
// output's inode is looked at more closely.
struct OwnOutput {
  bool regular = false;
  struct stat out {};
  OwnOutput() { regular = fstat(1, &out) == 0 && S_ISREG(out.st_mode); }
  bool Is(const std::string& path, std::uint64_t inode) const {
    if (!regular || (inode != 0 && inode != static_cast<std::uint64_t>(out.st_ino))) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
  }
};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The files of the walk in its order, from the one to print next on: the
// walker fills a slot, a worker searches it, the printer prints and empties
// it. Three counters that only grow say whose turn each slot is, so a file
// costs no lock and wakes no thread: a thread that finds nothing to do
// spins a moment, then sleeps, and is woken only when there is enough for
// it (a few files, or the walk waiting on the file system, or its end).
class Pipeline {
 public:
  // How far the walk may run ahead of the printer: the memory held for
  // files found and not yet printed, and the results of searched ones.
  static constexpr std::size_t kSlots = 8192;
  // Workers asleep are woken for this many files waiting...
  static constexpr std::size_t kWakeFor = 16;
  // ...and for each of the walk's first files, which the first lines wait for.
  static constexpr std::size_t kEager = 32;
  static constexpr std::size_t kNone = SIZE_MAX;

  using Search = std::function<void(const std::string& path, search::FileReport& report)>;
  using Print = std::function<void(search::FileReport& report)>;

  Pipeline() = default;

  // The walker's side. The walk runs on the printer's thread where no
  // thread could be had for it: then a full pipeline is printed from.
  void WalkOnPrinter(const Search& search, const Print& print) {
    walkerSearch_ = &search;
    walkerPrint_ = &print;
  }
  void File(std::string path) { Publish(std::move(path), {}); }
  void Error(std::string message) { Publish({}, std::move(message)); }
  void Reading() {
    if (sleepers_.load() > 0 && taken_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed))
      WakeWorker();
  }
  void Walked() {
    walked_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    work_.notify_all();
    printable_.notify_one();
  }

  // A worker's side: searches files until the walk is done and no file is
  // left. SetWorkers says how many threads do this (0: the printer does).
  void Work(const Search& search) {
    for (;;) {
      if (SearchSome(search)) continue;
      if (walked_.load() && taken_.load() >= published_.load()) return;
      AwaitWork();
    }
  }
  void SetWorkers(unsigned count) { workers_.store(count); }

  // The printer's side: prints every file in the walk's order, as soon as
  // it and the ones before it are done, until the walk is done and every
  // file printed, or `until` files are. Where no worker could be had, the
  // printer searches the files itself.
  void PrintAll(const Search& search, const Print& print, std::size_t until = kNone) {
    for (;;) {
      const std::size_t k = printed_.load(std::memory_order_relaxed);
      if (k >= until || !AwaitDone(k, search)) return;
      Slot& slot = SlotAt(k);
      {
        // Moved out and freed here: assigning an empty report would keep
        // the slot's buffers, and each slot would hold its largest output.
        search::FileReport report = std::move(slot.report);
        slot.report = {};
        print(report);
      }
      slot.walkError = false;
      slot.done.store(false, std::memory_order_relaxed);
      printed_.store(k + 1);
      if (walkerNeeds_.load() <= k + 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        room_.notify_one();
      }
    }
  }

 private:
  struct Slot {
    std::string path;
    search::FileReport report;
    bool walkError = false;       // report.err is the walk's message; nothing to search
    std::atomic<bool> done{false};  // set by the worker that took it, cleared by the printer
  };

  void Publish(std::string path, std::string error) {
    const std::size_t k = published_.load(std::memory_order_relaxed);
    if (k - printed_.load() >= kSlots) AwaitRoom(k);
    if (k < kSlots && k % kChunk == 0) chunks_[k / kChunk] = std::make_unique<Slot[]>(kChunk);
    Slot& slot = SlotAt(k);
    if (error.empty()) {
      slot.path = std::move(path);
    } else {
      slot.report.err = std::move(error);
      slot.walkError = true;
    }
    published_.store(k + 1);
    if (sleepers_.load() > 0 && (k < kEager || k + 1 - taken_.load(std::memory_order_relaxed) >= kWakeFor))
      WakeWorker();
    if (workers_.load(std::memory_order_relaxed) == 0 && printerAwaits_.load() == k) WakePrinter();
  }

  // Takes the next few files and searches them: a few at once where many
  // wait (fewer turns at the counter), one where few do (the first lines
  // are not to wait for a batch). False when there was none to take.
  bool SearchSome(const Search& search) {
    std::size_t first = taken_.load();
    for (;;) {
      const std::size_t published = published_.load();
      if (first >= published) return false;
      const unsigned workers = workers_.load(std::memory_order_relaxed), asleep = sleepers_.load(std::memory_order_relaxed);
      const std::size_t awake = std::max(1u, workers > asleep ? workers - asleep : 1u);
      const std::size_t count = std::clamp<std::size_t>((published - first) / awake, 1, 16);
      if (!taken_.compare_exchange_weak(first, first + count)) continue;
      // These slots are this thread's until it marks them done: the
      // printer empties none before, so the walker refills none.
      for (std::size_t k = first; k < first + count; ++k) {
        Slot& slot = SlotAt(k);
        if (!slot.walkError) search(slot.path, slot.report);
        slot.done.store(true);
        if (printerAwaits_.load() == k) WakePrinter();
      }
      return true;
    }
  }

  void AwaitWork() {
    for (int spin = 0; spin < 256; ++spin) {
      if (taken_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed) || walked_.load())
        return;
      Pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1);
    work_.wait(lock, [&] { return taken_.load() < published_.load() || walked_.load(); });
    sleepers_.fetch_sub(1);
  }

  // Whether the file at `k` is done (false: the walk ended before it).
  bool AwaitDone(std::size_t k, const Search& search) {
    // The slot is looked at only once published: its chunk may not be made before.
    const auto ready = [&] {
      return (k < published_.load() && (SlotAt(k).done.load() || workers_.load() == 0)) ||
             (walked_.load() && k >= published_.load());
    };
    for (int spin = 0;; ++spin) {
      if (walked_.load() && k >= published_.load()) return false;
      if (k < published_.load()) {
        if (SlotAt(k).done.load()) return true;
        if (workers_.load() == 0 && SearchSome(search)) continue;
      }
      if (spin < 256) {
        Pause();
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      printerAwaits_.store(k);
      printable_.wait(lock, ready);
      printerAwaits_.store(kNone);
      spin = 0;
    }
  }

  // The walk is a pipeline ahead: it waits until a quarter is printed.
  void AwaitRoom(std::size_t k) {
    const std::size_t needs = k + 1 - kSlots + kSlots / 4;
    if (walkerPrint_) {
      PrintAll(*walkerSearch_, *walkerPrint_, needs);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.notify_all();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    walkerNeeds_.store(needs);
    room_.wait(lock, [&] { return printed_.load() >= needs; });
    walkerNeeds_.store(kNone);
  }

  void WakeWorker() {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.notify_one();
  }
  void WakePrinter() {
    std::lock_guard<std::mutex> lock(mutex_);
    printable_.notify_one();
  }

  // The slots in chunks made as the walk first reaches them (a small search
  // does not pay for the memory of a large one). A chunk is made by the
  // walker before it publishes a slot of it, so whoever may use a slot
  // sees its chunk.
  static constexpr std::size_t kChunk = 256;
  Slot& SlotAt(std::size_t k) { return chunks_[k % kSlots / kChunk][k % kChunk]; }
  std::unique_ptr<Slot[]> chunks_[kSlots / kChunk];
  // Slots filled by the walker, taken by workers, emptied by the printer:
  // printed <= taken <= published <= printed + kSlots.
  std::atomic<std::size_t> published_{0}, taken_{0}, printed_{0};
  std::atomic<bool> walked_{false};
  std::atomic<unsigned> workers_{0};   // the threads that search
  std::atomic<unsigned> sleepers_{0};  // workers waiting on `work_`
  std::atomic<std::size_t> printerAwaits_{kNone};  // the slot the printer sleeps for
  std::atomic<std::size_t> walkerNeeds_{kNone};    // the count printed the walker sleeps for
  const Search* walkerSearch_ = nullptr;
  const Print* walkerPrint_ = nullptr;
  // Only for sleeping: each sleeper's condition is told by the atomics.
  std::mutex mutex_;
  std::condition_variable work_, printable_, room_;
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
  Pipeline pipeline;
  struct Sink : search::WalkSink {
    Pipeline& pipeline;
    const OwnOutput ownOutput;
    bool verbose = false;
    explicit Sink(Pipeline& p) : pipeline(p) {}
    void File(std::string path, std::uint64_t inode) override {
      if (ownOutput.Is(path, inode)) {
        // Named in the walk's order; no failure.
        if (verbose) pipeline.Error("tarnwick grep: " + path + ": " + Tr("the output itself, skipped") + "\n");
        return;
      }
      pipeline.File(std::move(path));
    }
    void Error(std::string message) override { pipeline.Error(std::move(message)); }
    void Reading() override { pipeline.Reading(); }
  } sink(pipeline);
  sink.verbose = a.search.verbose;
  // A large file's charset is decided on every processor.
  const unsigned processors = UsableProcessors();
  SetLegacyDetectorThreads(processors);
  a.search.threads = processors;
  // A variant printed in its JIS form may have no bytes of its own in the
  // file: no needle then. Made before any thread starts: the CP932 and
  // EUC-JP maps need a few threads and some memory of their own for a
  // moment, and nothing is to be left running should they fail.
  search::NeedleTable needles(a.search.jisVariants ? std::string() : matcher->requiredText(),
                              matcher->requiredCaseless());
  const search::Prefilter prefilter(needles);

  // Each thread that searches has a searcher of its own.
  const auto searchWith = [&](std::unique_ptr<search::FileSearcher>& searcher) {
    return [&](const std::string& path, search::FileReport& report) {
      try {
        if (!searcher)
          searcher = std::make_unique<search::FileSearcher>(a.search, *matcher, needles, &prefilter, &hints);
        searcher->Search(path, report);
      } catch (const std::bad_alloc&) {
        report = {};
        report.err = "tarnwick grep: " + path + ": " + Tr("not enough memory to search it") + "\n";
        report.failed = true;
      }
    };
  };
  bool failed = false;
  bool selected = false;
  const Pipeline::Print print = [&](search::FileReport& report) {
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
  };
  std::unique_ptr<search::FileSearcher> printerSearcher;
  const Pipeline::Search printerSearch = searchWith(printerSearcher);

  std::vector<std::thread> workers;
  const auto startWorkers = [&] {
    for (unsigned t = 0; t < processors; ++t) {
      try {
        workers.emplace_back([&] {
          std::unique_ptr<search::FileSearcher> searcher;
          pipeline.Work(searchWith(searcher));
        });
      } catch (const std::exception&) {
        // No thread to be had, or no memory for one (std::bad_alloc):
        // fewer threads search the same files; none: the printer does.
        break;
      }
    }
    pipeline.SetWorkers(static_cast<unsigned>(workers.size()));
  };
  bool walkFailed = false;
  const auto walk = [&] {
    walkFailed = !search::WalkFiles(a.paths, a.walk, sink);
    pipeline.Walked();
  };
  std::thread walker;
  try {
    walker = std::thread(walk);
  } catch (const std::exception&) {
    // No thread (or no memory for one): the walk is done here, below.
  }
  startWorkers();
  if (!walker.joinable()) {
    pipeline.WalkOnPrinter(printerSearch, print);  // no thread for it: printed from as it fills
    walk();
  }
  pipeline.PrintAll(printerSearch, print);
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
