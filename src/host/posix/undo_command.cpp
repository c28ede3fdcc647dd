// tarnwick undo: the runs a journal holds, and taking one back.
#include "host/posix/undo_command.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "detect/decide.h"
#include "document/converter.h"
#include "host/posix/commands.h"
#include "host/posix/messages.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/posix/journal_files_posix.h"
#include "platform/posix/posix_platform.h"
#include "platform/utf.h"

namespace tarnwick {

const char kUndoSynopsis[] = "[--journal=DIR] [--dry-run | --list] [RUN]";
const char* const kUndoHelp = N_(
    "undo takes back the last run recorded in the journal (or the RUN named, or the\n"
    "only one whose name begins with RUN), file by file: a file is restored only\n"
    "when it still holds exactly what the run wrote.\n"
    "  -n, --dry-run          show what would be restored; nothing is written\n"
    "      --list             list the runs the journal holds: time, files, lines,\n"
    "                         state and base directory\n"
    "      --journal=DIR      the journal's directory (default:\n"
    "                         $XDG_STATE_HOME/tarnwick/journal, or\n"
    "                         ~/.local/state/tarnwick/journal)\n");

namespace {

// Whether the process that recorded a run that is not closed is still at
// work: its number names a live process (not a zombie) that was started
// before the run began. A process started after it only took the number
// over, as does every process after a restart.
bool StillInProgress(const JournalRun& run) {
  if (run.closed || run.processId == 0) return false;
  std::ifstream stat("/proc/" + std::to_string(run.processId) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The fields after the command (which may hold blanks) in parentheses.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return false;
  std::string field;
  for (int i = 4; i <= 22 && fields >> field;) ++i;  // up to field 22, the start time
  unsigned long long startTicks = 0;
  try {
    startTicks = std::stoull(field);
  } catch (...) {
    return true;  // cannot be told: taken as at work
  }
  std::ifstream procStat("/proc/stat");
  long long bootTime = -1;
  for (std::string entry; procStat >> entry;)
    if (entry == "btime") procStat >> bootTime;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (bootTime < 0 || ticks <= 0) return true;
  const long long startedSeconds = bootTime + static_cast<long long>(startTicks / static_cast<unsigned long long>(ticks));
  return startedSeconds <= run.startMicroseconds / 1000000 + 1;
}

// RunUndo matches these long names as strings, so an entry added here also needs a branch in its
// option loop; without one the option would parse and then have no effect.
constexpr OptionSpec kOptions[] = {
    {"dry-run", 'n', false},
    {"list", 0, false},
    {"journal", 0, true},
};

// Gives local time for microseconds since the epoch, cut to whole seconds: 1999999 counts as
// second 1. When localtime_r cannot convert the value, the text stays "?".
std::string TimeText(std::int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  char text[32] = "?";
  if (localtime_r(&seconds, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A journal problem: the run is named and nothing is touched.
ExitStatus JournalError(JournalStatus status, const std::string& problem) {
  switch (status) {
    case JournalStatus::Damaged:
      std::cerr << "tarnwick: " << Tr("the journal is damaged ({problem}); nothing was restored", {{"problem", problem}}) << "\n";
      break;
    case JournalStatus::NewerVersion:
      std::cerr << "tarnwick: " << Tr("{problem}; nothing was restored", {{"problem", problem}}) << "\n";
      break;
    default:
      std::cerr << "tarnwick: " << problem << "\n";
      break;
  }
  return ExitStatus::Usage;
}

std::string Counted(std::uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

ExitStatus List(JournalFiles& files, const std::string& directory) {
  std::vector<std::string> ids;
  std::string problem;
  const JournalStatus status = ListRunIds(files, directory, ids, problem);
  if (status != JournalStatus::Ok) return JournalError(status, problem);
  if (ids.empty()) {
    std::cout << Tr("no runs in {directory}", {{"directory", directory}}) << "\n";
    return ExitStatus::Done;
  }
  for (const std::string& id : ids) {
    JournalRun run;
    const JournalStatus s = ReadRun(files, directory, id, run, problem);
    // A run killed before it recorded any file has nothing to take back.
    if (s == JournalStatus::Ok && run.entries.empty()) continue;
    std::cout << id << "  ";
    if (s != JournalStatus::Ok) {
      std::cout << Tr("damaged: {problem}", {{"problem", problem}}) << "\n";
      continue;
    }
    const char* state = run.undone == UndoState::Whole    ? "undone"
                        : run.undone == UndoState::Partly ? "partly undone"
                        : run.closed                      ? "-"
                                                          : "interrupted";
    std::cout << TimeText(run.startMicroseconds) << "  " << Counted(run.Files(), "file") << "  "
              << Counted(run.Lines(), "line") << "  " << state << "  " << run.base << "\n";
  }
  return ExitStatus::Done;
}

// A stretch of a file shown as text in the file's own charset where it is
// text; bytes that are not are shown as \xNN.
std::string Shown(std::string_view bytes, const char* charset) {
  std::u16string text;
  // An empty charset means that none was decided. That case and a failed decode both fall through
  // to the byte form below, which works from bytes and ignores whatever text holds.
  if (*charset != '\0' && DecodeToUtf16(charset, bytes.data(), bytes.size(), text)) {
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    // Breaks inside the stretch become spaces, so that it stays on one output line behind its
    // mark.
    for (char16_t& c : text) {
      if (c == u'\r' || c == u'\n') c = u' ';
    }
    return ToUtf8(text);
  }
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps high bytes positive for the comparison and the table index: 0x8A
  // splits into 8 and 10 and is shown as \x8a. Tabs and other control bytes are escaped too.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void ShowDiff(const UndoFile& file) {
  // The charset is decided on the stretches themselves.
  std::string sample;
  // Both sides of every change form one sample, so a single charset serves the whole file and
  // short stretches are judged together.
  for (const auto& [written, original] : file.changes) sample += original + written;
  // Taken before the zero bytes are appended, so they lie past the length given to DecideKind.
  const std::size_t size = sample.size();
  sample.append(8, '\0');
  const char* charset = "";
  // The length is passed as 32 bits. A sample too long for that, like an empty one, is not judged,
  // and Shown then prints bytes.
  if (size > 0 && size <= 0xFFFFFFFFu) {
    const KanjiCode kind =
        DecideKind(reinterpret_cast<const std::uint8_t*>(sample.data()), static_cast<std::uint32_t>(size)).kind;
    if (IsTextKind(kind)) charset = KanjiCodeCharset(kind);
  }
  for (const auto& [written, original] : file.changes) {
    std::cout << "  - " << Shown(written, charset) << "\n";
    std::cout << "  + " << Shown(original, charset) << "\n";
  }
}

}  // namespace

std::string JournalDirectory(const JournalOption& option, std::string& problem) {
  if (!option.directory.empty()) return option.directory;
  // Relative values are to be ignored, as for every XDG variable.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/tarnwick/journal";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/tarnwick/journal";
  problem = Tr("no place for the journal: neither XDG_STATE_HOME nor HOME is set (give --journal DIR)");
  return {};
}

ExitStatus RunUndo(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, kOptions, parsed))) return *end;
  JournalOption option;
  bool dryRun = false, list = false;
  std::string runId, problem;
  for (const auto& [name, value] : parsed.options) {
    if (name == "dry-run") {
      dryRun = true;
    } else if (name == "list") {
      list = true;
    } else if (name == "journal") {
      if (value.empty()) return UsageError(Tr("the journal directory is empty"));
      option.directory = value;
    }
  }
  if (parsed.operands.size() > 1) return UsageError(Tr("extra operand '{operand}' (undo takes one RUN)", {{"operand", parsed.operands[1]}}));
  if (!parsed.operands.empty()) runId = parsed.operands.front();
  if (list && (dryRun || !runId.empty())) return UsageError(Tr("--list takes no RUN and no --dry-run"));
  const std::string directory = JournalDirectory(option, problem);
  if (directory.empty()) return UsageError(problem);

  PosixJournalFiles files;
  if (list) return List(files, directory);

  std::vector<std::string> ids;
  JournalStatus status = ListRunIds(files, directory, ids, problem);
  if (status != JournalStatus::Ok) return JournalError(status, problem);
  if (runId.empty()) {
    // The last run that recorded a file (a damaged one is named as such).
    for (auto it = ids.rbegin(); it != ids.rend() && runId.empty(); ++it) {
      JournalRun probe;
      std::string ignored;
      if (ReadRun(files, directory, *it, probe, ignored) != JournalStatus::Ok || !probe.entries.empty()) runId = *it;
    }
    if (runId.empty()) return JournalError(JournalStatus::NotFound, Tr("no runs to undo in {directory}", {{"directory", directory}}));
  } else {
    // A run may be named by the start of its name when only one begins so.
    std::vector<std::string> named;
    for (const std::string& id : ids) {
      if (id == runId) named = {id};
      if (id == runId) break;
      if (id.rfind(runId, 0) == 0) named.push_back(id);
    }
    if (named.size() != 1) {
      const std::initializer_list<std::pair<std::string_view, std::string>> fields = {{"run", runId},
                                                                                     {"directory", directory}};
      return JournalError(JournalStatus::NotFound, named.empty() ? Tr("no run {run} in {directory}", fields)
                                                                 : Tr("more than one run begins with {run} in {directory}", fields));
    }
    runId = named.front();
  }

  JournalRun run;
  status = ReadRun(files, directory, runId, run, problem);
  if (status != JournalStatus::Ok) return JournalError(status, problem);
  // A run still at work would go on replacing files after they were taken
  // back, and the run would be marked undone for files it then changed.
  if (StillInProgress(run)) {
    std::cerr << "tarnwick: "
              << Tr("run {run} is still in progress (process {process}); it can be undone once it has ended",
                    {{"run", run.id}, {"process", std::to_string(run.processId)}})
              << "\n";
    return ExitStatus::Usage;
  }
  if (run.undone == UndoState::Whole) {
    std::cout << Tr("run {run} was undone at {time}; nothing to do",
                    {{"run", run.id}, {"time", TimeText(run.undoneMicroseconds)}})
              << "\n";
    return ExitStatus::Done;
  }

  // Saves as apply makes them: each new file beside its original, a batch
  // of them flushed at once and put in place, the rest when all are done.
  PosixPlatform platform;
  if (!dryRun) platform.SetDeferredSaves(true);
  // On a terminal, how far it is; otherwise only the summary.
  const bool terminal = isatty(2) != 0;
  std::size_t shown = 0;
  auto progress = [&](std::size_t done, std::size_t total) {
    if (!terminal || dryRun) return;
    if (done == total) {
      if (shown) std::cerr << "\r\x1b[K" << std::flush;
      return;
    }
    if (done % 64 != 0) return;
    std::cerr << "\rtarnwick: "
              << Tr("restoring {done} of {total} files", {{"done", std::to_string(done)}, {"total", std::to_string(total)}})
              << std::flush;
    shown = done + 1;
  };
  const std::vector<UndoFile> results = TakeBack(platform, run, dryRun, progress);
  // Each file restored is listed where the output is read by a program;
  // on a terminal the progress and the summary say it.
  const bool listFiles = isatty(1) == 0;
  std::size_t restored = 0, unchanged = 0, refused = 0;
  for (const UndoFile& file : results) {
    switch (file.outcome) {
      case UndoOutcome::Restored:
        ++restored;
        if (listFiles)
          std::cout << Tr("restored {path} ({lines})", {{"path", file.path}, {"lines", Trn("{n} line", "{n} lines", file.lines)}})
                  << "\n";
        break;
      case UndoOutcome::WouldRestore:
        ++restored;
        std::cout << Tr("would restore {path} ({lines})",
                        {{"path", file.path}, {"lines", Trn("{n} line", "{n} lines", file.lines)}})
                  << "\n";
        ShowDiff(file);
        break;
      case UndoOutcome::AlreadyOriginal:
        ++unchanged;
        break;
      case UndoOutcome::ChangedSince:
      case UndoOutcome::Missing:
      case UndoOutcome::Failed:
        ++refused;
        std::cerr << "tarnwick: " << Tr("not restored: {path}: {reason}", {{"path", file.path}, {"reason", file.detail}})
                  << "\n";
        break;
    }
  }
  const std::initializer_list<std::pair<std::string_view, std::string>> counts = {
      {"run", run.id}, {"files", Trn("{n} file", "{n} files", restored)}, {"refused", std::to_string(refused)}};
  std::cerr << "tarnwick: "
            << (dryRun ? Tr("run {run}: {files} would be restored, {refused} refused", counts)
                       : Tr("run {run}: {files} restored, {refused} refused", counts))
            << (unchanged ? Tr(", {count} already as before", {{"count", std::to_string(unchanged)}}) : "") << "\n";
  if (!dryRun && (restored > 0 || refused == 0)) {
    const UndoState state = refused == 0 ? UndoState::Whole : UndoState::Partly;
    if (!MarkUndone(files, run, state, problem)) {
      std::cerr << "tarnwick: " << Tr("cannot mark the run undone: {problem}", {{"problem", problem}}) << "\n";
      return ExitStatus::Usage;
    }
  }
  return refused == 0 ? ExitStatus::Done : ExitStatus::NotAll;
}

}  // namespace tarnwick
