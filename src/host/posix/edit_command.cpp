// tarnwick edit: search, edit the results in the user's editor, apply the
// lines changed, guarded by the results as they were searched.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "detect/decide.h"
#include "host/posix/apply_input.h"
#include "host/posix/charset_hints.h"
#include "host/posix/commands.h"
#include "host/posix/file_bytes.h"
#include "host/posix/messages.h"
#include "job/grep_line.h"
#include "host/posix/run_journal.h"
#include "platform/posix/file_io.h"
#include "platform/utf.h"

namespace tarnwick {

const char kEditSynopsis[] = "[OPTION]... PATTERN [PATH]...";
const char* const kEditHelp = N_(
    "edit searches as grep does (with grep's options and operands), opens the\n"
    "results in $VISUAL, or $EDITOR, or else vi, and when the editor exits with\n"
    "status 0 applies the lines whose text was changed. A line of a file that\n"
    "changed since the search is not replaced; on a terminal edit then offers to\n"
    "open the editor again on the files of the lines not replaced, searched again\n"
    "so that their numbers are current, each edit on the line that still reads\n"
    "as the one it was made of. An editor that fails, or results left as they\n"
    "were, change nothing (exit status 0); an editor that cannot be found changes\n"
    "nothing and gives 127, as a shell does. --color colours the dry run's diffs.\n"
    "      --dry-run          show what would change (a diff per file) and change\n"
    "                         nothing\n"
    "      --journal=DIR      record how to take the run back (tarnwick undo) in\n"
    "                         DIR (default: $XDG_STATE_HOME/tarnwick/journal)\n"
    "      --no-journal       keep no record to take the run back by\n");

namespace {



// Gives an empty string when getcwd fails, with errno left for the caller's message.
std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// A child's exit status, or -1 when it did not exit (a signal).
int WaitFor(pid_t pid) {
  int status = 0;
  // A signal may interrupt the wait, which is then tried again; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// While the editor or the search runs, Ctrl-C is theirs: this process
// waits for them (as git does).
struct IgnoreInterrupts {
  // The handling found on entry, put back by the destructor, so each way out of the guarded
  // function restores it.
  struct sigaction oldInt {}, oldQuit {};
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
  }
  ~IgnoreInterrupts() {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  }
};

// An ignored signal stays ignored across exec, so without this reset Ctrl-C would not reach the
// search or the editor either.
void DefaultInterruptsInChild() {
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
}

// `tarnwick grep` with these arguments, its output into `out`; its exit status.
int RunSearch(const std::vector<std::string>& grepArgs, const std::string& out) {
  IgnoreInterrupts quiet;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    DefaultInterruptsInChild();
    // The flag closes this descriptor at exec, but the copy dup2 makes as descriptor 1 does not
    // inherit it, so the search's standard output goes to the file. Mode 0600 leaves a newly made
    // file to its owner alone.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // _exit skips the exit handlers and stream buffers copied from the parent, which exit would
    // run and flush a second time. Status 2 is what grep gives for an error.
    if (fd < 0 || dup2(fd, 1) < 0) _exit(2);
    std::vector<std::string> storage = {"tarnwick", "grep"};
    storage.insert(storage.end(), grepArgs.begin(), grepArgs.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Starts the program that is running now, whatever name or path it was started by, with no
    // search of PATH.
    execv("/proc/self/exe", argv.data());
    _exit(2);
  }
  return WaitFor(pid);
}

// The editor as git runs it: the command is shell text (it may hold
// arguments), the file is passed as an argument, never put into that text.
std::string EditorCommand() {
  const char* visual = std::getenv("VISUAL");
  const char* editor = std::getenv("EDITOR");
  return visual && *visual ? visual : editor && *editor ? editor : "vi";
}

int RunEditor(const std::string& file) {
  const std::string command = EditorCommand();
  IgnoreInterrupts quiet;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    DefaultInterruptsInChild();
    const std::string script = command + " \"$@\"";
    execl("/bin/sh", "sh", "-c", script.c_str(), "editor", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return WaitFor(pid);
}

// The kind of each file the results name, as it is now (just after the
// search): a file decided otherwise when the edits are applied has been
// re-encoded since.
SearchedKinds KindsOf(const std::string& results, const std::string& cwd, const CharsetHints& hints) {
  SearchedKinds kinds;
  const ResultsRead read = ReadResults(results, FormatChoice::Auto, ExistingFileUnder(cwd));
  std::set<std::string> seen;
  FileBytes content;
  for (const ResultRecord& record : read.records) {
    if (record.status != RecordStatus::Ok || !seen.insert(record.path).second) continue;
    std::u16string resolved;
    if (!ResolvePosixPath(PathFromBytes(cwd), PathFromBytes(record.path), resolved)) continue;
    if (std::string native; !PathToBytes(resolved, native) || content.Load(native, 0xFFFFFFFFu) != LoadResult::Loaded)
      continue;
    const std::optional<KindHint> hint = hints.HintFor(resolved);
    const Opinions o =
        DecideKind(content.data(), static_cast<std::uint32_t>(content.size()), nullptr, false, hint ? &*hint : nullptr);
    // A file cut while it was read is decided on zeros: it is left out, as
    // a file that cannot be read is.
    if (content.Cut()) continue;
    kinds[resolved] = o.kind;
  }
  return kinds;
}

// The files the results name, each once, in their order.
std::vector<std::string> FilesOf(const std::string& results, const std::string& cwd) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const ResultRecord& record : ReadResults(results, FormatChoice::Auto, ExistingFileUnder(cwd)).records) {
    if (record.status == RecordStatus::Ok && seen.insert(record.path).second) files.push_back(record.path);
  }
  return files;
}

// The results searched now, with each edit the user made (`edited`, of the
// results searched before) in place of the line that still holds the text it
// was made of: the first such line of its file not taken by another edit.
// The other lines are offered as they are now.
std::string EditsOnCurrentLines(const std::string& before, const std::string& edited, const std::string& now,
                                const std::string& cwd) {
  const PathExists exists = ExistingFileUnder(cwd);
  std::map<std::pair<std::string, std::uint32_t>, std::string> searchedText;
  for (const ResultRecord& r : ReadResults(before, FormatChoice::Auto, exists).records) {
    if (r.status == RecordStatus::Ok) searchedText[{r.path, r.number}] = r.text;
  }
  // file -> (text it was made of, the edit), in the order edited.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> edits;
  for (const ResultRecord& r : ReadResults(edited, FormatChoice::Auto, exists).records) {
    const auto was = searchedText.find({r.path, r.number});
    if (r.status == RecordStatus::Ok && was != searchedText.end()) edits[r.path].emplace_back(was->second, r.text);
  }
  std::string out;
  for (const ResultRecord& r : ReadResults(now, FormatChoice::Auto, exists).records) {
    std::string line(r.raw);
    auto& pending = edits[r.path];
    const auto edit = std::find_if(pending.begin(), pending.end(), [&](const auto& e) { return e.first == r.text; });
    if (r.status == RecordStatus::Ok && edit != pending.end() && line.size() >= r.text.size()) {
      line = line.substr(0, line.size() - r.text.size()) + edit->second;
      pending.erase(edit);
    }
    out += line + "\n";
  }
  return out;
}

// Counts line feeds, so "a\nb\n" gives 2 and an empty text 0.
std::size_t CountLines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// "y" from the terminal, asked there.
bool AskAgain(std::size_t lines) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return false;
  const std::string question =
      "tarnwick: " + Trn("open the editor again on the {n} line not replaced? [y/N] ",
                         "open the editor again on the {n} lines not replaced? [y/N] ", lines);
  (void)!::write(tty, question.data(), question.size());
  char answer[16] = {};
  const ssize_t n = ::read(tty, answer, sizeof answer - 1);
  ::close(tty);
  return n > 0 && (answer[0] == 'y' || answer[0] == 'Y');
}

// The scratch folder, removed with what it holds.
struct Scratch {
  // Stays empty until mkdtemp has succeeded, so the destructor removes nothing when no folder was
  // made.
  std::string dir;
  ~Scratch() {
    if (dir.empty()) return;
    // rmdir removes only an empty folder, so the name of any further file RunEdit puts there has
    // to join this list.
    for (const char* name : {"results.txt", "searched.txt", "rejects.txt"}) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
  }
};

}  // namespace

ExitStatus RunEdit(const std::vector<std::string>& args) {
  std::vector<OptionSpec> specs(GrepOptions().begin(), GrepOptions().end());
  specs.push_back({"dry-run", 0, false});
  specs.push_back({"journal", 0, true});
  specs.push_back({"no-journal", 0, false});
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, specs, parsed))) return *end;
  bool dryRun = false;
  std::string color = "auto";
  JournalOption journal;
  std::vector<std::string> encodings;
  std::vector<std::string> grepArgs = {"--color=never"};
  for (const auto& [name, value] : parsed.options) {
    if (TakeJournalOption(name, value, journal)) continue;
    if (name == "dry-run") {
      dryRun = true;
      continue;
    }
    if (name == "color" || name == "colour") {  // the dry run's diffs; the results are read, not shown
      color = value.empty() ? "auto" : value;
      if (color != "auto" && color != "always" && color != "never") return UsageError(Tr("--color takes auto, always or never"));
      continue;
    }
    if (name == "encoding") encodings.push_back(value);  // the search's and the apply's
    if (name == "files-with-matches" || name == "count") return UsageError(Tr("edit needs lines: --{option} prints none", {{"option", name}}));
    // Captured by reference as itself: clang 14 does not capture a structured binding.
    const std::string& option = name;
    const bool takesValue = std::any_of(specs.begin(), specs.end(), [&option](const OptionSpec& s) {
      return option == s.name && s.takesValue;
    });
    grepArgs.push_back("--" + name + (takesValue ? "=" + value : ""));
  }
  if (!CheckJournalOption(journal, std::any_of(parsed.options.begin(), parsed.options.end(),
                                               [](const auto& o) { return o.first == "journal"; })))
    return ExitStatus::Usage;
  grepArgs.push_back("--");
  const bool patternGiven =
      std::any_of(parsed.options.begin(), parsed.options.end(), [](const auto& o) { return o.first == "regexp"; });
  // The search again, of some files only: the options and the pattern.
  std::vector<std::string> againArgs = grepArgs;
  if (!patternGiven && !parsed.operands.empty()) againArgs.push_back(parsed.operands.front());
  grepArgs.insert(grepArgs.end(), parsed.operands.begin(), parsed.operands.end());
  if (parsed.operands.empty() && !patternGiven) return UsageError(Tr("missing PATTERN operand"));

  // The search, the kinds it found and the apply take the same hints.
  CharsetHints hints;
  for (const std::string& value : encodings) {
    std::string problem;
    if (!hints.AddOption(value, problem)) return UsageError(problem);
  }

  const std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    std::cerr << "tarnwick: " << Tr("cannot read the current directory: {reason}", {{"reason", std::strerror(errno)}})
              << "\n";
    return ExitStatus::Usage;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-edit.XXXXXX";
  Scratch scratch;
  if (!mkdtemp(pattern.data())) {
    std::cerr << "tarnwick: " << Tr("cannot make a temporary folder: {reason}", {{"reason", std::strerror(errno)}})
              << "\n";
    return ExitStatus::Usage;
  }
  scratch.dir = pattern;
  const std::string searchedPath = scratch.dir + "/searched.txt";
  const std::string resultsPath = scratch.dir + "/results.txt";
  const std::string rejectsPath = scratch.dir + "/rejects.txt";

  const int found = RunSearch(grepArgs, searchedPath);
  std::string searched;
  if (!posix::ReadWholeFile(searchedPath, searched)) {
    std::cerr << "tarnwick: " << Tr("cannot read the search's results: {reason}", {{"reason", std::strerror(errno)}}) << "\n";
    return ExitStatus::Usage;
  }
  if (searched.empty()) {
    if (found == 1) std::cerr << "tarnwick: " << Tr("no line matched; nothing to edit") << "\n";
    return found == 1 ? ExitStatus::NotAll : ExitStatus::Usage;
  }
  SearchedKinds kinds = KindsOf(searched, cwd, hints);

  std::string results = searched;
  ExitStatus status = ExitStatus::Done;
  for (;;) {
    if (!posix::WriteWholeFile(resultsPath, results)) {
      std::cerr << "tarnwick: " << Tr("cannot write {path}: {reason}", {{"path", resultsPath}, {"reason", std::strerror(errno)}})
                << "\n";
      return ExitStatus::Usage;
    }
    const int editorStatus = RunEditor(resultsPath);
    std::string edited;
    if (editorStatus == 127) {
      // The shell found no such program: nothing was edited, and the status
      // says so as a shell's would.
      std::cerr << "tarnwick: " << Tr("the editor '{editor}' was not found (set $VISUAL or $EDITOR)", {{"editor", EditorCommand()}})
                << "\ntarnwick: " << Tr("nothing changed") << "\n";
      return ExitStatus::NoEditor;
    }
    // Results that read as searched hold no edit; the edits carried into a
    // second round are the user's, applied also when left as they are.
    if (editorStatus != 0 || !posix::ReadWholeFile(resultsPath, edited) || edited == searched) {
      if (editorStatus != 0)
        std::cerr << "tarnwick: "
                  << (editorStatus < 0 ? Tr("the editor did not exit")
                                       : Tr("the editor exited with status {status}", {{"status", std::to_string(editorStatus)}}))
                  << "\n";
      std::cerr << "tarnwick: " << Tr("nothing changed") << "\n";
      return status;
    }
    ApplyRequest request;
    request.input = resultsPath;
    request.base = cwd;
    request.original = searchedPath;
    request.rejects = rejectsPath;
    request.dryRun = dryRun;
    request.color = color;
    request.journal = journal;
    request.searchedKinds = &kinds;
    request.encodings = encodings;
    status = ApplyResults(request);
    if (status == ExitStatus::Usage) return status;

    std::string rejected;
    if (dryRun || !posix::ReadWholeFile(rejectsPath, rejected) || rejected.empty()) return status;
    // The lines not replaced, as they were edited; those only the search
    // gave (unchanged, or dropped by the editor) are no edits.
    const bool terminal = isatty(0) && isatty(2);
    if (!terminal || !AskAgain(CountLines(rejected))) return status;
    // The files of those lines are searched again, so that their numbers
    // and texts are the files' own now (another hand may have changed them:
    // "changed since the search"), and each edit is carried to the line
    // that still reads as the one it was made of.
    std::vector<std::string> files = FilesOf(rejected, cwd);
    std::vector<std::string> searchAgain = againArgs;
    searchAgain.insert(searchAgain.end(), files.begin(), files.end());
    const std::string before = searched;
    RunSearch(searchAgain, searchedPath);
    if (!posix::ReadWholeFile(searchedPath, searched) || searched.empty()) {
      std::cerr << "tarnwick: " << Tr("no line matches any more; nothing to edit") << "\n";
      return status;
    }
    kinds = KindsOf(searched, cwd, hints);
    results = EditsOnCurrentLines(before, rejected, searched, cwd);
  }
}

}  // namespace tarnwick
