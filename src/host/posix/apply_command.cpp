// tarnwick apply: edited grep results written back into their files.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "document/text_file.h"
#include "host/posix/apply_input.h"
#include "host/posix/charset_hints.h"
#include "host/posix/commands.h"
#include "host/posix/file_bytes.h"
#include "host/posix/messages.h"
#include "host/posix/run_journal.h"
#include "host/posix/terminal_platform.h"
#include "job/grep_line.h"
#include "job/job_loop.h"
#include "results/result_plan.h"
#include "job/setup.h"
#include "platform/posix/file_io.h"
#include "platform/utf.h"

namespace tarnwick {

const char kApplySynopsis[] = "[OPTION]... [RESULTS]";
const char* const kApplyHelp = N_(
    "apply reads grep results (UTF-8) from RESULTS, or from standard input when\n"
    "RESULTS is - or absent, and replaces the line each names with its text. It\n"
    "reads its own \"path(N): text\" and the output of grep -n, grep -Z, rg -n,\n"
    "rg -0, rg --vimgrep, rg --json, git grep -n, git grep -z and rg/ag/ack\n"
    "--heading, context lines (-A, -B, -C) included, which it takes as lines to\n"
    "edit; VS Code's search editor file, a saved Emacs *grep* buffer (its first\n"
    "line gives the base) and Vim's quickfix window saved with :w. Results for\n"
    "one line are judged together: an unedited copy gives way to an edit,\n"
    "different edits of one line are all refused.\n"
    "      --base=DIR         resolve relative paths against DIR (default: the\n"
    "                         current directory)\n"
    "      --format=FORMAT    auto (the default: told by the first lines that read\n"
    "                         as results), paren \"path(N): text\" (N counts CR, LF\n"
    "                         and CR LF), colon \"path:N:text\", vimgrep\n"
    "                         \"path:N:C:text\", null \"path\\0N:text\", json (rg\n"
    "                         with --json), code-search (VS Code; N as paren),\n"
    "                         heading (rg --heading) or quickfix (Vim's window,\n"
    "                         \"path|N| text\"; needs --original); the others\n"
    "                         count LF line ends only, as those tools do\n"
    "      --original=FILE    the results as they were searched (for quickfix: the\n"
    "                         results Vim read, which give back the leading\n"
    "                         whitespace its window drops): a line whose text\n"
    "                         is its original's is not written, and an edited line\n"
    "                         is replaced only while the file still holds its\n"
    "                         original\n"
    "      --dry-run          write nothing: show a diff of each file that would\n"
    "                         change (decoded to UTF-8; the bytes where a change\n"
    "                         does not show as text); the exit status is the run's\n"
    "      --rejects=FILE     write every result not replaced to FILE, as it was\n"
    "                         read, so that `tarnwick apply FILE` takes it again\n"
    "      --long-lines=WHAT  what to do with a line of 2048 bytes or more: ask (the\n"
    "                         default on a terminal), replace, or skip (the default\n"
    "                         without a terminal)\n"
    "      --log=FILE         write the run's messages to FILE (UTF-8, as they are\n"
    "                         shown), also when there are none; no log is written\n"
    "                         without it\n"
    "      --log-format=FORMAT  text (the default) or plugin: the Hidemaru plug-in's\n"
    "                         Tarnwick.log byte for byte (UTF-16LE, Japanese texts)\n"
    "      --journal=DIR      record how to take the run back (tarnwick undo) in\n"
    "                         DIR (default: $XDG_STATE_HOME/tarnwick/journal, or\n"
    "                         ~/.local/state/tarnwick/journal)\n"
    "      --no-journal       keep no record to take the run back by\n"
    "  -E, --encoding=NAME    read every file as charset NAME (as grep takes it);\n"
    "                         GLOB=NAME only the files GLOB matches (repeatable)\n"
    "      --lossy            write texts that hold ? or U+FFFD where the line has\n"
    "                         other characters (otherwise refused as lost on the\n"
    "                         way, as a pipe in another charset loses them)\n"
    "      --color[=WHEN]     colour the dry run's diffs: auto (on a terminal; the\n"
    "                         default, and what --color alone means), always or\n"
    "                         never\n"
    "      --verbose          say which format the results were read in, name the\n"
    "                         charset hints passed over, with the reason, and name\n"
    "                         the run in the journal at the end\n"
    "On a terminal apply shows its progress on one line and asks before it\n"
    "replaces a long line; to edit the new text it runs $VISUAL, or $EDITOR when\n"
    "VISUAL is unset or empty, or else vi. Ctrl-C cancels after the line in hand;\n"
    "nothing of the file in hand is saved.\n");

namespace {

constexpr OptionSpec kOptions[] = {
    {"base", 0, true},
    {"long-lines", 0, true},
    {"log", 0, true},
    {"log-format", 0, true},
    {"color", 0, true, true},
    {"colour", 0, true, true},
    {"lossy", 0, false},
    {"format", 0, true},
    {"original", 0, true},
    {"dry-run", 0, false},
    {"rejects", 0, true},
    {"journal", 0, true},
    {"no-journal", 0, false},
    {"verbose", 0, false},
    {"encoding", 'E', true},
};

// Gives false after reporting the usage error.
bool ReadOptions(const ParsedOptions& parsed, ApplyRequest& out) {
  for (const auto& [name, value] : parsed.options) {
    if (TakeJournalOption(name, value, out.journal)) continue;
    if (name == "format") {
      if (!ParseFormatChoice(value, out.format)) {
        (void)UsageError(Tr(N_("invalid argument '{value}' for '--format' (auto, paren, colon, vimgrep, null, json, code-search, heading or quickfix)"), {{"value", value}}));
        return false;
      }
    } else if (name == "original") {
      out.original = value;
    } else if (name == "dry-run") {
      out.dryRun = true;
    } else if (name == "rejects") {
      out.rejects = value;
    } else if (name == "verbose") {
      out.verbose = true;
    } else if (name == "encoding") {
      out.encodings.push_back(value);
    } else if (name == "base") {
      out.base = value;
    } else if (name == "log") {
      out.logFile = value;
    } else if (name == "lossy") {
      out.lossy = true;
    } else if (name == "color" || name == "colour") {
      if (!value.empty() && value != "auto" && value != "always" && value != "never") {
        (void)UsageError(Tr(N_("invalid argument '{value}' for '--color' (auto, always or never)"), {{"value", value}}));
        return false;
      }
      out.color = value.empty() ? "auto" : value;
    } else if (name == "log-format") {
      if (value == "text") out.logFormat = ApplyRequest::LogFormat::Text;
      else if (value == "plugin") out.logFormat = ApplyRequest::LogFormat::Plugin;
      else {
        (void)UsageError(Tr(N_("invalid argument '{value}' for '--log-format' (text or plugin)"), {{"value", value}}));
        return false;
      }
    } else if (name == "long-lines") {
      out.policyGiven = true;
      if (value == "ask") out.policy = LongLinePolicy::Ask;
      else if (value == "replace") out.policy = LongLinePolicy::Replace;
      else if (value == "skip") out.policy = LongLinePolicy::Skip;
      else {
        (void)UsageError(Tr(N_("invalid argument '{value}' for '--long-lines' (ask, replace or skip)"), {{"value", value}}));
        return false;
      }
    }
  }
  if (out.base.empty() && std::any_of(parsed.options.begin(), parsed.options.end(),
                                      [](const auto& o) { return o.first == "base"; })) {
    (void)UsageError(Tr("the base directory is empty"));
    return false;
  }
  if (!CheckJournalOption(out.journal, std::any_of(parsed.options.begin(), parsed.options.end(),
                                                   [](const auto& o) { return o.first == "journal"; }))) {
    return false;
  }
  if (parsed.operands.size() > 1) {
    (void)UsageError(Tr("extra operand '{operand}'", {{"operand", parsed.operands[1]}}));
    return false;
  }
  if (!parsed.operands.empty()) out.input = parsed.operands[0];
  return true;
}

// The log named by --log: the run's save of it is tried first, so that
// what that save would refuse is refused here, before any file is written;
// then it is made empty, so that no log of an earlier run survives.
bool PrepareLogFile(TerminalPlatform& platform, const std::string& path) {
  std::string reason;
  PendingFile pending;
  if (platform.BeginReplace(PathFromBytes(path), pending)) {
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
  std::cerr << "tarnwick: " << Tr("cannot write the log file {path}: {reason}", {{"path", path}, {"reason", reason}})
            << "\n";
  return false;
}

// The run's last line: what became of the lines and of the files, each
// file once whatever its number of stretches in the results. A line is
// changed once its file holds it; copies of a line that gave way to
// another result of it are that line.
struct RunCounts {
  std::uint32_t changed = 0, unchanged = 0, notReplaced = 0;
  std::map<NotReplacedReason, std::uint32_t> reasons;
  std::uint32_t filesWritten = 0, filesUnchanged = 0, filesFailed = 0;
};

const char* ReasonText(NotReplacedReason reason) {
  switch (reason) {
    case NotReplacedReason::BadRecord: return N_("unreadable");
    case NotReplacedReason::NotUtf8: return N_("not UTF-8");
    case NotReplacedReason::NoSuchLine: return N_("no such line");
    case NotReplacedReason::CrLineEnds: return N_("CR line ends");
    case NotReplacedReason::Stale: return N_("changed since the search");
    case NotReplacedReason::Conflict: return N_("conflicting");
    case NotReplacedReason::Damaged: return N_("damaged on the way");
    case NotReplacedReason::NotOpened: return N_("file not opened");
    case NotReplacedReason::Binary: return N_("binary file");
    case NotReplacedReason::NotEncodable: return N_("not encodable");
    case NotReplacedReason::LongLineKept: return N_("long line kept");
    case NotReplacedReason::SaveFailed: return N_("save failed");
    case NotReplacedReason::Cancelled: return N_("cancelled");
    case NotReplacedReason::None: break;
  }
  return N_("other");
}

RunCounts CountRun(const PlannedRun& run) {
  RunCounts counts;
  enum class FileFate { Unchanged, Failed, Written };
  std::map<std::string, FileFate> files;
  std::map<std::u16string, std::string, std::less<>> identities;
  const PlannedNames* previousNames = nullptr;
  std::string previousKey;
  for (std::size_t i = 0; i < run.plan.size(); ++i) {
    const PlannedLine& planned = run.plan[i];
    const PlannedOutcome outcome = i < run.outcomes.size() ? run.outcomes[i] : PlannedOutcome::NotReached;
    NotReplacedReason reason = i < run.reasons.size() ? run.reasons[i] : NotReplacedReason::None;
    FileFate fate = FileFate::Unchanged;
    switch (outcome) {
      case PlannedOutcome::Replaced:
        ++counts.changed;
        fate = FileFate::Written;
        break;
      case PlannedOutcome::Unchanged:
      case PlannedOutcome::NotWritten:
        ++counts.unchanged;
        break;
      case PlannedOutcome::GaveWay:
        break;
      case PlannedOutcome::NotReached:
        reason = NotReplacedReason::Cancelled;
        [[fallthrough]];
      case PlannedOutcome::NotReplaced:
        ++counts.notReplaced;
        ++counts.reasons[reason];
        if (reason == NotReplacedReason::SaveFailed || reason == NotReplacedReason::NotOpened) fate = FileFate::Failed;
        break;
    }
    if (planned.reason == NotReplacedReason::BadRecord) continue;  // names no file
    // A file by its identity: two spellings or links of one file are one.
    // The lines of one name in a row share its names, looked up once.
    if (planned.names.get() != previousNames || !previousNames) {
      const std::u16string& resolved = planned.resolved().empty() ? planned.path() : planned.resolved();
      auto known = identities.find(resolved);
      if (known == identities.end()) {
        struct stat st {};
        const std::string path = ToUtf8(resolved);
        std::string key = ::stat(path.c_str(), &st) == 0
                              ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                              : "path:" + path;
        known = identities.emplace(resolved, std::move(key)).first;
      }
      previousNames = planned.names.get();
      previousKey = known->second;
    }
    auto [it, added] = files.try_emplace(previousKey, fate);
    if (!added && fate > it->second) it->second = fate;
  }
  for (const auto& [path, fate] : files) {
    if (fate == FileFate::Written) ++counts.filesWritten;
    else if (fate == FileFate::Failed) ++counts.filesFailed;
    else ++counts.filesUnchanged;
  }
  return counts;
}

std::string SummaryLine(const RunCounts& c) {
  std::string line = Tr("{lines} changed, {unchanged} unchanged, {notReplaced} not replaced",
                        {{"lines", Trn("{n} line", "{n} lines", c.changed)},
                         {"unchanged", std::to_string(c.unchanged)},
                         {"notReplaced", std::to_string(c.notReplaced)}});
  if (!c.reasons.empty()) {
    line += " (";
    bool first = true;
    for (const auto& [reason, count] : c.reasons) {
      if (!first) line += ", ";
      first = false;
      line += std::to_string(count) + " " + Tr(ReasonText(reason));
    }
    line += ")";
  }
  line += "; " + Tr("{files} written, {unchanged} unchanged, {failed} failed",
                    {{"files", Trn("{n} file", "{n} files", c.filesWritten)},
                     {"unchanged", std::to_string(c.filesUnchanged)},
                     {"failed", std::to_string(c.filesFailed)}});
  return line;
}

// A signal handler gets no context of its own, so the running job is reached through this pointer.
// It is set only while RunWithCancel runs, which allows one job at a time.
ReplaceJob* g_job = nullptr;
// Read end, then write end, of the pipe that wakes a waiting question; -1 means there is none.
int g_interrupt[2] = {-1, -1};

void OnInterrupt(int) {
  // The Cancel button: the job stops after the line in hand, and a question
  // that waits for an answer ends (both are async-signal-safe).
  if (g_job) RequestCancel(*g_job);
  // The result is dropped on purpose: the pipe is non-blocking, so a full one cannot stall the
  // handler, and the bytes already in it are enough to wake the reader.
  if (g_interrupt[1] >= 0) (void)!::write(g_interrupt[1], "c", 1);
}

// Runs the job on a worker thread, as it runs behind the editor's dialog,
// with Ctrl-C as its Cancel button.
void RunWithCancel(ReplaceJob& job, TerminalPlatform& platform, const std::function<void()>& body) {
  g_job = &job;
  if (pipe2(g_interrupt, O_CLOEXEC | O_NONBLOCK) == 0) platform.SetInterruptFd(g_interrupt[0]);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Ctrl-C, and a kill or a closed terminal likewise: the run stops after
  // the line in hand and completes the saves already made.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  // Without room for another thread the run goes on this one; Ctrl-C
  // still cancels it.
  try {
    std::thread worker(body);
    worker.join();
  } catch (const std::system_error&) {
    body();
  }
  for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
  g_job = nullptr;
  for (int& fd : g_interrupt) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Threads beside the job's that splice lines ahead: one for each other
// processor the process may run on, a few at most (a file's lines are
// soon done; beyond that the threads only wait for the job).
// Under a limit on the process's address space every thread's stack counts
// against it: the threads take an eighth of it at most, so that a run that
// fits without them fits with them.
std::size_t SpliceThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t processors = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = static_cast<std::size_t>(CPU_COUNT(&set));
  if (processors == 0) processors = std::thread::hardware_concurrency();
  std::size_t threads = std::min<std::size_t>(processors > 1 ? processors - 1 : 0, 7);
  struct rlimit space {}, stack {};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    std::uint64_t perThread = std::uint64_t{8} << 20;  // the usual stack
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) perThread = stack.rlim_cur;
    perThread += std::uint64_t{8} << 20;  // and some room of its own
    threads = std::min<std::uint64_t>(threads, space.rlim_cur / 8 / perThread);
  }
  return threads;
}

// An empty string means failure, with errno left for the caller's message.
std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// The --original file: read in the format the results were read in.
// `converted` holds the UTF-8 of UTF-16 results, which the records point into.
bool ReadOriginals(const ApplyRequest& request, ResultFormat format, const PathExists& exists, FileBytes& bytes,
                   std::string& converted, ResultsRead& out) {
  if (bytes.Load(request.original) != LoadResult::Loaded) {
    std::cerr << "tarnwick: " << Tr("cannot read {path}: {reason}", {{"path", request.original}, {"reason", std::strerror(errno)}})
              << "\n";
    return false;
  }
  static constexpr FormatChoice kChoice[] = {FormatChoice::Paren,      FormatChoice::Colon,   FormatChoice::Vimgrep,
                                             FormatChoice::Null,       FormatChoice::Json,    FormatChoice::CodeSearch,
                                             FormatChoice::Heading,    FormatChoice::Auto};
  // Vim's quickfix window shows results of another format: the original is
  // those results as the search printed them.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Utf16WithMarkAsUtf8(text, converted)) text = converted;
  out = ReadResults(text, kChoice[static_cast<int>(format)], exists);
  if (format == ResultFormat::Quickfix && out.status != ReadStatus::Ok) {
    std::cerr << "tarnwick: " << request.original << ": "
              << (out.status == ReadStatus::NoResults
                      ? Tr("the original results hold no result; nothing was written")
                      : Tr("the original results read as more than one format; nothing was written"))
              << "\n";
    return false;
  }
  return true;
}

// Whether a file the run writes for itself (the log, the rejects) is one
// that it reads or edits: the results, the originals, or a file a result
// names. It is emptied before the run and not journaled, so it would be lost.
// Told by identity where the file exists, else by the name as resolved.
bool IsAFileOfTheRun(const std::string& path, const ApplyRequest& options, const ResultsRead& read,
                     const std::string& cwd) {
  auto absolute = [](const std::string& base, const std::string& name) {
    std::string full = name.starts_with('/') ? name : base + (base.ends_with('/') ? "" : "/") + name;
    std::string out;
    // "." components and repeated slashes say nothing of which file it is.
    for (std::size_t i = 0; i < full.size();) {
      const std::size_t end = std::min(full.find('/', i), full.size());
      const std::string_view part(full.data() + i, end - i);
      if (!part.empty() && part != ".") out += "/" + std::string(part);
      i = end + 1;
    }
    return out;
  };
  struct stat given;
  const bool exists = ::stat(path.c_str(), &given) == 0;
  const std::string givenName = absolute(cwd, path);
  auto same = [&](const std::string& name) {
    struct stat st;
    if (exists && ::stat(name.c_str(), &st) == 0) return st.st_dev == given.st_dev && st.st_ino == given.st_ino;
    return absolute(cwd, name) == givenName;
  };
  if (options.input == "-") {
    struct stat in;
    if (exists && fstat(0, &in) == 0 && S_ISREG(in.st_mode) && in.st_dev == given.st_dev && in.st_ino == given.st_ino)
      return true;
  } else if (same(options.input)) {
    return true;
  }
  if (!options.original.empty() && same(options.original)) return true;
  const std::string base = absolute(cwd, options.base);
  for (const ResultRecord& record : read.records) {
    if (record.status != RecordStatus::Ok || record.path.empty()) continue;
    if (same(absolute(base, record.path))) return true;
  }
  return false;
}

// The rejects file can be written (emptied now, written after the run).
bool PrepareRejects(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    std::cerr << "tarnwick: "
              << Tr("cannot write the rejects file {path}: {reason}", {{"path", path}, {"reason", std::strerror(errno)}})
              << "\n";
    return false;
  }
  ::close(fd);
  return true;
}

// The text log: a heading, then the messages as they were shown.
bool WriteTextLog(const std::string& path, const std::vector<std::string>& shown) {
  std::string text = Tr("---- Files, line numbers and so on that Tarnwick did not replace ----") + "\n";
  for (const std::string& message : shown) text += message + "\n\n";
  return posix::WriteWholeFile(path, text);
}

}  // namespace

ExitStatus RunApply(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, kOptions, parsed))) return *end;
  ApplyRequest request;
  if (!ReadOptions(parsed, request)) return ExitStatus::Usage;
  return ApplyResults(request);
}

namespace {

// Results cut while they were read: nothing is written from them.
ExitStatus CutShort(const std::string& path) {
  std::cerr << "tarnwick: "
            << Tr("{path}: cut short while it was read (another program changed it); nothing was written",
                  {{"path", path == "-" ? Tr("standard input") : path}})
            << "\n";
  return ExitStatus::Usage;
}

}  // namespace

ExitStatus ApplyResults(ApplyRequest& options) {
  CharsetHints hints;
  for (const std::string& value : options.encodings) {
    std::string problem;
    if (!hints.AddOption(value, problem)) return UsageError(problem);
  }
  hints.SetVerbose(options.verbose);
  FileBytes results;
  if (results.Load(options.input) != LoadResult::Loaded) {
    std::cerr << "tarnwick: "
              << Tr("cannot read {path}: {reason}",
                    {{"path", options.input == "-" ? Tr("standard input") : options.input}, {"reason", std::strerror(errno)}})
              << "\n";
    return ExitStatus::Usage;
  }
  std::string_view bytes(reinterpret_cast<const char*>(results.data()), results.size());
  // A Windows editor's "Unicode" is read as the UTF-8 it holds; the records
  // point into it for the whole run.
  std::string converted;
  if (Utf16WithMarkAsUtf8(bytes, converted)) bytes = converted;

  const std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    std::cerr << "tarnwick: " << Tr("cannot read the current directory: {reason}", {{"reason", std::strerror(errno)}})
              << "\n";
    return ExitStatus::Usage;
  }
  // A saved Emacs *grep* buffer names the directory its search ran in.
  std::string emacsDirectory;
  if (options.base.empty() && EmacsDefaultDirectory(bytes, emacsDirectory)) {
    const char* home = std::getenv("HOME");
    if (emacsDirectory.starts_with("~/") && home && *home) emacsDirectory = home + emacsDirectory.substr(1);
    if (emacsDirectory.size() > 1 && emacsDirectory.back() == '/') emacsDirectory.pop_back();
    options.base = emacsDirectory;
    if (options.verbose) std::cerr << "tarnwick: " << Tr("the base directory is {base}, as the Emacs buffer names it", {{"base", options.base}}) << "\n";
  }
  if (options.base.empty()) options.base = cwd;
  const PathExists exists = ExistingFileUnder(options.base);

  ResultsRead read;
  // What the results say of themselves waits until they are known to be
  // whole: a cut reads as zeros, which would be named as NUL bytes.
  std::ostringstream said;
  const bool readWhole = ReadResultsInput(bytes, options.input, options.format, exists, options.verbose, read, said);
  if (results.Cut()) return CutShort(options.input);
  std::cerr << said.str();
  if (!readWhole) return ExitStatus::Usage;
  ResolveBackslashPaths(options.base, read);
  FileBytes originalBytes;
  ResultsRead originalRead;
  std::string originalConverted;
  std::optional<Originals> originals;
  if (!options.original.empty()) {
    if (!ReadOriginals(options, read.format, exists, originalBytes, originalConverted, originalRead)) {
      return ExitStatus::Usage;
    }
    ResolveBackslashPaths(options.base, originalRead);
    if (read.format == ResultFormat::Quickfix) RestoreQuickfixText(read, originalRead, options.base[0] == '/' ? options.base : cwd + "/" + options.base);
    originals.emplace(originalRead.records);
  } else if (read.format == ResultFormat::Quickfix) {
    std::cerr << "tarnwick: " << (options.input == "-" ? Tr("standard input") : options.input) << ": "
              << Tr("Vim's quickfix window drops each line's leading whitespace: name the results it showed with "
                    "--original=FILE; nothing was written")
              << "\n";
    return ExitStatus::Usage;
  }
  // Everything is read from the results before this, and nothing written:
  // results cut while they were read hold zeros, which no file may take.
  if (results.Cut()) return CutShort(options.input);
  if (originalBytes.Cut()) return CutShort(options.original);
  // The records are views into the results for the whole run: a cut from
  // here on fails every save after it.
  const ExitStatus status = RunResults(options, hints, read, [&](ReplaceJob& job) {
    job.textsCut = [&] { return results.Cut() || originalBytes.Cut(); };
    return PlanResults(job, read, originals ? &*originals : nullptr, options.searchedKinds, options.lossy);
  });
  for (const auto* cut : {&results, &originalBytes}) {
    if (!cut->Cut()) continue;
    const std::string& path = cut == &results ? options.input : options.original;
    std::cerr << "tarnwick: "
              << Tr("{path}: cut short while it was read (another program changed it); no file was written after "
                    "the cut",
                    {{"path", path == "-" ? Tr("standard input") : path}})
              << "\n";
    return status == ExitStatus::Done ? ExitStatus::NotAll : status;
  }
  return status;
}

ExitStatus RunResults(ApplyRequest& options, CharsetHints& hints, const ResultsRead& read,
                      const std::function<std::vector<PlannedLine>(ReplaceJob&)>& plan) {
  const std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    std::cerr << "tarnwick: " << Tr("cannot read the current directory: {reason}", {{"reason", std::strerror(errno)}}) << "\n";
    return ExitStatus::Usage;
  }
  if (options.base.empty()) options.base = cwd;
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--log", options.logFile},
                                      std::pair<const char*, const std::string&>{"--rejects", options.rejects}}) {
    if (path.empty() || !IsAFileOfTheRun(path, options, read, cwd)) continue;
    std::cerr << "tarnwick: "
              << Tr("{option} {path} names a file this run reads or edits, which it would empty first; nothing was "
                    "written",
                    {{"option", option}, {"path", path}})
              << "\n";
    return ExitStatus::Usage;
  }
  if (!options.rejects.empty() && !PrepareRejects(options.rejects)) return ExitStatus::Usage;
  const bool interactive = isatty(0) || isatty(2);
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  const bool haveTerminal = tty >= 0 && interactive;
  if (tty >= 0) ::close(tty);
  if (!options.policyGiven) options.policy = haveTerminal ? LongLinePolicy::Ask : LongLinePolicy::Skip;

  const bool logGiven = !options.logFile.empty();
  const bool pluginLog = logGiven && options.logFormat == ApplyRequest::LogFormat::Plugin;
  TerminalPlatform platform(options.policy, haveTerminal);
  platform.SetDryRun(options.dryRun);
  // A run saves many files: they reach the disk a batch at a time, each
  // before it takes its original's place, rather than with two flushes each.
  platform.SetDeferredSaves(true);
  ReplaceJob job(platform);
  job.readAhead = true;
  job.spliceThreads = SpliceThreads();
  job.hints = &hints;
  platform.AttachJob(&job);
  job.pathStyle = PathStyle::Posix;
  // Nothing lives beside the executable, and the summary asks nothing: the
  // job writes the plug-in's log where --log says, the text log is written
  // here after the run, and without --log there is none.
  if (pluginLog) job.logPath = PathFromBytes(options.logFile);
  job.logWriting = pluginLog ? LogWriting::Always : LogWriting::OnYes;

  if (SetupJob(job, PathFromBytes(options.base).c_str()) != SetupResult::Ready) {
    for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i) {
      const std::u16string& message = job.messageLog->line(i).Text(job);
      if (!message.empty()) std::cerr << "tarnwick: " << ShownMessage(message) << "\n";
    }
    std::cerr << "tarnwick: " << Tr("setup failed; nothing was written") << "\n";
    return ExitStatus::Usage;
  }
  // Every file the run replaces can be taken back: the journal is opened
  // before anything is written (the log included), or nothing is.
  RunJournal journal;
  const std::string absoluteBase = options.base[0] == '/' ? options.base : cwd + "/" + options.base;
  JournalOption journalOption = options.journal;
  if (options.dryRun) journalOption.off = true;  // nothing is written, nothing to take back
  if (!journal.Open(journalOption, absoluteBase, platform, job)) return ExitStatus::Usage;
  if (logGiven && !PrepareLogFile(platform, options.logFile)) return ExitStatus::Usage;

  if (options.dryRun) {
    const std::u16string base = PathFromBytes(options.base);
    const char* term = std::getenv("TERM");
    const bool colour = options.color == "always" ||
                        (options.color == "auto" && isatty(1) != 0 && !(term && std::string(term) == "dumb"));
    job.showInsteadOfSave = [&job, base, colour](TextFile& doc) { ShowDryRunDiff(doc, job, base, colour, std::cout); };
  }
  PlannedRun run;
  RunWithCancel(job, platform, [&] { PlannedWorker(job, run, [&] { return plan(job); }); });
  const bool journalClosed = journal.Close();

  const std::vector<std::string> shown = ShownMessages(platform.messages());
  for (const std::string& message : shown) std::cerr << message << "\n";
  if (logGiven && !pluginLog && !WriteTextLog(options.logFile, shown)) {
    std::cerr << "tarnwick: " << Tr("cannot write the log file {path}: {reason}",
                                    {{"path", options.logFile}, {"reason", std::strerror(errno)}})
              << "\n";
    return ExitStatus::NotAll;
  }
  // Named before the counters, which stay the last line.
  if (!journal.KeptRun().empty() && (options.verbose || isatty(2))) {
    std::cerr << "tarnwick: " << Tr("to take this run back: tarnwick undo {run}", {{"run", journal.KeptRun()}}) << "\n";
  }
  const RunCounts counts = CountRun(run);
  std::cerr << "tarnwick: " << SummaryLine(counts) << (job.cancelRequested.load() ? Tr(" (cancelled)") : "")
            << (options.dryRun ? Tr(" (dry run: no file was changed)") : "") << "\n";
  if (!options.rejects.empty()) {
    const std::string rejected = RejectedRecords(read, run);
    if (!posix::WriteWholeFile(options.rejects, rejected)) {
      std::cerr << "tarnwick: "
                << Tr("cannot write the rejects file {path}: {reason}",
                      {{"path", options.rejects}, {"reason", std::strerror(errno)}})
                << "\n";
      return ExitStatus::NotAll;
    }
  }
  const bool cancelled = job.cancelRequested.load() != 0;
  // A line given its own text is no failure, though the job counts it
  // among the lines it did not replace.
  const bool complete = journalClosed && !cancelled && counts.notReplaced == 0 && platform.messages().empty() &&
                        !platform.errorShown();
  return complete ? ExitStatus::Done : ExitStatus::NotAll;
}

}  // namespace tarnwick
