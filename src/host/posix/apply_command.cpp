// tarnwick apply: edited grep results written back into their files.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <thread>

#include "document/text_file.h"
#include "host/posix/commands.h"
#include "host/posix/file_bytes.h"
#include "host/posix/run_journal.h"
#include "host/posix/terminal_platform.h"
#include "job/replace_loop.h"
#include "job/setup.h"
#include "platform/utf.h"

namespace tarnwick {

const char kApplySynopsis[] = "[OPTION]... [RESULTS]";
const char kApplyHelp[] =
    "apply reads grep results (\"path(N): text\" per line, UTF-8) from RESULTS, or from\n"
    "standard input when RESULTS is - or absent, and replaces line N of each file\n"
    "with the text.\n"
    "      --base=DIR         resolve relative paths against DIR (default: the\n"
    "                         current directory)\n"
    "      --long-lines=WHAT  what to do with a line of 2048 bytes or more: ask (the\n"
    "                         default on a terminal), replace, or skip (the default\n"
    "                         without a terminal)\n"
    "      --log=FILE         write the run's messages to FILE in the log file's\n"
    "                         format (UTF-16LE), also when there are none; without\n"
    "                         it, answering y at the end writes Tarnwick.log in the\n"
    "                         current directory\n"
    "      --journal=DIR      record how to take the run back (tarnwick undo) in\n"
    "                         DIR (default: $XDG_STATE_HOME/tarnwick/journal, or\n"
    "                         ~/.local/state/tarnwick/journal)\n"
    "      --no-journal       keep no record to take the run back by\n"
    "      --verbose          name the run in the journal at the end\n"
    "On a terminal apply shows its progress on one line and asks before it\n"
    "replaces a long line; to edit the new text it runs $VISUAL, or $EDITOR when\n"
    "VISUAL is unset or empty, or else vi. Ctrl-C cancels after the line in hand;\n"
    "nothing of the file in hand is saved.\n";

namespace {

constexpr OptionSpec kOptions[] = {
    {"base", 0, true},
    {"long-lines", 0, true},
    {"log", 0, true},
    {"journal", 0, true},
    {"no-journal", 0, false},
    {"verbose", 0, false},
};

struct ApplyOptions {
  std::string base;
  std::string logFile;
  std::string input = "-";
  LongLinePolicy policy = LongLinePolicy::Ask;
  bool policyGiven = false;
  JournalOption journal;
  bool verbose = false;
};

// Gives false after reporting the usage error.
bool ReadOptions(const ParsedOptions& parsed, ApplyOptions& out) {
  for (const auto& [name, value] : parsed.options) {
    if (TakeJournalOption(name, value, out.journal)) continue;
    if (name == "verbose") {
      out.verbose = true;
    } else if (name == "base") {
      out.base = value;
    } else if (name == "log") {
      out.logFile = value;
    } else if (name == "long-lines") {
      out.policyGiven = true;
      if (value == "ask") out.policy = LongLinePolicy::Ask;
      else if (value == "replace") out.policy = LongLinePolicy::Replace;
      else if (value == "skip") out.policy = LongLinePolicy::Skip;
      else {
        UsageError("invalid argument '" + value + "' for '--long-lines' (ask, replace or skip)");
        return false;
      }
    }
  }
  if (out.base.empty() && std::any_of(parsed.options.begin(), parsed.options.end(),
                                      [](const auto& o) { return o.first == "base"; })) {
    UsageError("the base directory is empty");
    return false;
  }
  if (!CheckJournalOption(out.journal, std::any_of(parsed.options.begin(), parsed.options.end(),
                                                   [](const auto& o) { return o.first == "journal"; }))) {
    return false;
  }
  if (parsed.operands.size() > 1) {
    UsageError("extra operand '" + parsed.operands[1] + "'");
    return false;
  }
  if (!parsed.operands.empty()) out.input = parsed.operands[0];
  return true;
}

// Room for the grep results' text, in huge pages where the system offers
// them: touching a few megabytes page by page costs a fault every 4 KiB,
// more than converting the text itself.
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t units) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = std::max<std::size_t>(units, 1) * sizeof(char16_t);
    span_ = (bytes + kHuge - 1) / kHuge * kHuge + kHuge;
    void* area = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
      span_ = 0;
      return;
    }
    area_ = area;
    auto aligned = (reinterpret_cast<std::uintptr_t>(area) + kHuge - 1) / kHuge * kHuge;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), span_ - kHuge, MADV_HUGEPAGE);
#endif
    data_ = reinterpret_cast<char16_t*>(aligned);
  }
  ~TextBuffer() {
    if (area_) munmap(area_, span_);
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  char16_t* data() { return data_; }

 private:
  void* area_ = nullptr;
  std::size_t span_ = 0;
  char16_t* data_ = nullptr;
};

// The number of the line (1-based) that holds byte `at`; CR LF, LF and CR
// each end a line.
std::size_t LineNumberAt(std::string_view bytes, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++line;
  }
  return line;
}

// The first line that is not valid UTF-8 (only called once the whole text
// failed): no UTF-8 sequence holds a line break, so lines decode apart.
std::size_t FirstInvalidLine(std::string_view bytes) {
  std::u16string units;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    units.resize(line.size() + 1);
    std::size_t count = 0;
    if (!DecodeUtf8(line, units.data(), count)) return LineNumberAt(bytes, start);
    start = end + 1;
  }
  return LineNumberAt(bytes, bytes.size());
}

// The results' text as UTF-16 in `buffer`; false after reporting why not.
// The text is taken whole, as long as the file is: a NUL byte is refused
// like any other byte that is no text.
bool DecodeResults(std::string_view bytes, const std::string& name, TextBuffer& buffer, std::size_t& units) {
  const std::string shown = name == "-" ? "(standard input)" : name;
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    std::cerr << "tarnwick: " << shown << ":" << LineNumberAt(bytes, nul)
              << ": the grep results hold a NUL byte; nothing was written\n";
    return false;
  }
  if (!buffer.data()) {
    std::cerr << "tarnwick: no memory for the grep results; nothing was written\n";
    return false;
  }
  if (!DecodeUtf8(bytes, buffer.data(), units)) {
    std::cerr << "tarnwick: " << shown << ":" << FirstInvalidLine(bytes)
              << ": the grep results are not valid UTF-8; nothing was written\n";
    return false;
  }
  return true;
}

// The log named by --log: the run's save of it is tried first, so that
// what that save would refuse is refused here, before any file is written;
// then it is made empty, so that no log of an earlier run survives.
bool PrepareLogFile(TerminalPlatform& platform, const std::string& path) {
  std::string reason;
  PendingFile pending;
  if (platform.BeginReplace(FromUtf8Lenient(path), pending)) {
    platform.AbortReplace(pending);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      ::close(fd);
    } else {
      reason = std::strerror(errno);
    }
  } else {
    reason = ToUtf8(platform.LastErrorText());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  }
  if (reason.empty()) return true;
  std::cerr << "tarnwick: cannot write the log file " << path << ": " << reason << "\n";
  return false;
}

std::string Counted(std::uint32_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

ReplaceJob* g_job = nullptr;
int g_interrupt[2] = {-1, -1};

void OnInterrupt(int) {
  // The Cancel button: the job stops after the line in hand, and a question
  // that waits for an answer ends (both are async-signal-safe).
  if (g_job) RequestCancel(*g_job);
  if (g_interrupt[1] >= 0) (void)!::write(g_interrupt[1], "c", 1);
}

// Runs the job on a worker thread, as it runs behind the editor's dialog,
// with Ctrl-C as its Cancel button.
void RunWithCancel(ReplaceJob& job, TerminalPlatform& platform, std::u16string_view text) {
  g_job = &job;
  if (pipe2(g_interrupt, O_CLOEXEC | O_NONBLOCK) == 0) platform.SetInterruptFd(g_interrupt[0]);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Ctrl-C, and a kill or a closed terminal likewise: the run stops after
  // the line in hand and completes the saves already made.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  std::thread worker([&] { ReplaceWorker(job, text); });
  worker.join();
  for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
  g_job = nullptr;
  for (int& fd : g_interrupt) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

}  // namespace

ExitStatus RunApply(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  switch (ParseOptions(args, kOptions, parsed)) {
    case ParseResult::Parsed: break;
    case ParseResult::ShowedHelp:
    case ParseResult::ShowedVersion: return ExitStatus::Done;
    case ParseResult::UsageError: return ExitStatus::Usage;
  }
  ApplyOptions options;
  if (!ReadOptions(parsed, options)) return ExitStatus::Usage;

  FileBytes results;
  if (results.Load(options.input) != LoadResult::Loaded) {
    std::cerr << "tarnwick: cannot read " << (options.input == "-" ? "standard input" : options.input) << ": "
              << std::strerror(errno) << "\n";
    return ExitStatus::Usage;
  }
  std::string_view bytes(reinterpret_cast<const char*>(results.data()), results.size());
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  TextBuffer converted(Utf16Length(bytes));
  std::size_t units = 0;
  if (!DecodeResults(bytes, options.input, converted, units)) return ExitStatus::Usage;
  const std::u16string_view text(converted.data(), units);

  const std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    std::cerr << "tarnwick: cannot read the current directory: " << std::strerror(errno) << "\n";
    return ExitStatus::Usage;
  }
  if (options.base.empty()) options.base = cwd;

  const bool interactive = isatty(0) || isatty(2);
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  const bool haveTerminal = tty >= 0 && interactive;
  if (tty >= 0) ::close(tty);
  if (!options.policyGiven) options.policy = haveTerminal ? LongLinePolicy::Ask : LongLinePolicy::Skip;

  const bool logGiven = !options.logFile.empty();
  TerminalPlatform platform(options.policy, haveTerminal, /*offerLog=*/!logGiven);
  // A run saves many files: they reach the disk a batch at a time, each
  // before it takes its original's place, rather than with two flushes each.
  platform.SetDeferredSaves(true);
  ReplaceJob job(platform);
  job.readAhead = true;
  platform.AttachJob(&job);
  job.pathStyle = PathStyle::Posix;
  // Nothing lives beside the executable: the log is where the user said, or
  // written on request into the current directory.
  job.logPath = FromUtf8Lenient(logGiven ? options.logFile : cwd + "/" + ToUtf8(kLogFileName));
  job.logWriting = logGiven ? LogWriting::Always : LogWriting::OnYes;

  if (SetupJob(job, FromUtf8Lenient(options.base).c_str()) != SetupResult::Ready) {
    for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i) {
      const std::u16string& message = job.messageLog->line(i).Text(job);
      if (!message.empty()) std::cerr << "tarnwick: " << ToUtf8(message) << "\n";
    }
    std::cerr << "tarnwick: setup failed; nothing was written\n";
    return ExitStatus::Usage;
  }
  // Every file the run replaces can be taken back: the journal is opened
  // before anything is written (the log included), or nothing is.
  RunJournal journal;
  const std::string absoluteBase = options.base[0] == '/' ? options.base : cwd + "/" + options.base;
  if (!journal.Open(options.journal, absoluteBase, platform, job)) return ExitStatus::Usage;
  if (logGiven && !PrepareLogFile(platform, options.logFile)) return ExitStatus::Usage;

  RunWithCancel(job, platform, text);
  const bool journalClosed = journal.Close();

  for (const auto& message : platform.messages()) std::cerr << ToUtf8(message) << "\n";
  if (platform.logWrittenOnRequest() && !platform.errorShown()) {
    std::cerr << "tarnwick: the messages are in " << ToUtf8(LogFilePath(job)) << "\n";
  }
  // Named before the counters, which stay the last line.
  if (!journal.KeptRun().empty() && (options.verbose || isatty(2))) {
    std::cerr << "tarnwick: to take this run back: tarnwick undo " << journal.KeptRun() << "\n";
  }
  std::cerr << "tarnwick: " << Counted(job.processedLines, "line") << " replaced, " << job.skippedLines
            << " not; " << Counted(job.processedFiles, "file") << " written, " << job.skippedFiles << " skipped"
            << (job.cancelRequested.load() ? " (cancelled)" : "") << "\n";
  const bool cancelled = job.cancelRequested.load() != 0;
  const bool complete = journalClosed && !cancelled && job.skippedLines == 0 && platform.messages().empty() &&
                        !platform.errorShown();
  return complete ? ExitStatus::Done : ExitStatus::NotAll;
}

}  // namespace tarnwick
