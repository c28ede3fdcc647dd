// tarnwick replace: search and replace across a tree, each file read and
// written in its own charset, only the matched spans encoded anew, through
// the same run as apply (its guards, journal, dry run and rejects).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "host/posix/apply_input.h"
#include "host/posix/messages.h"
#include "host/posix/charset_hints.h"
#include "host/posix/commands.h"
#include "host/posix/run_journal.h"
#include "job/grep_line.h"
#include "platform/utf.h"
#include "search/matcher.h"
#include "search/needle.h"
#include "search/replace_search.h"
#include "search/replacement.h"
#include "search/walk.h"

namespace tarnwick {

const char kReplaceSynopsis[] = "[OPTION]... PATTERN REPLACEMENT [PATH]...";
const char* const kReplaceHelp = N_(
    "replace searches each PATH (default: the current folder) as grep does, with\n"
    "grep's pattern, file and charset options, and replaces every match on each\n"
    "line with REPLACEMENT, writing each file in its own charset and line ends:\n"
    "only the matched spans are encoded anew, every other byte stays. In\n"
    "REPLACEMENT $1 or ${1} is a group's text, ${name} a named group's, $$ a\n"
    "dollar sign; backslashes are plain text. A line is replaced whole or not at\n"
    "all: when the file's charset cannot hold a match's replacement, the line is\n"
    "left and the match named. A pattern that names a line end is refused.\n"
    "      --preserve-case    fit each replacement's case to its match (ASCII:\n"
    "                         lower, UPPER, Title)\n"
    "  -p, --interactive      ask on the terminal before each line is replaced:\n"
    "                         y yes, n no, e edit the new line in $EDITOR, a all\n"
    "                         in this file, q quit\n"
    "      --dry-run          write nothing: show a diff of each file that would\n"
    "                         change\n"
    "      --rejects=FILE     write each line not replaced to FILE as apply takes\n"
    "                         it (path(N): new text)\n"
    "      --long-lines=WHAT  ask, replace (the default) or skip a line of 2048\n"
    "                         bytes or more\n"
    "      --journal=DIR      record how to take the run back (tarnwick undo) in\n"
    "                         DIR (default: $XDG_STATE_HOME/tarnwick/journal)\n"
    "      --no-journal       keep no record to take the run back by\n"
    "A line that changed between the search and its write is not replaced.\n");

namespace {

// grep's options that choose files and matches (those that only shape what
// grep prints have no meaning here), and replace's own.
std::span<const OptionSpec> ReplaceOptions() {
  // Built once, on the first call, and kept for the life of the process, because the returned span
  // only points into it. A vector local to the call would leave ParseOptions reading freed memory.
  static const std::vector<OptionSpec> specs = [] {
    std::vector<OptionSpec> out;
    static constexpr std::string_view kFromGrep[] = {"regexp",    "fixed-strings", "ignore-case", "word-regexp",
                                                     "glob",      "hidden",        "no-ignore",   "follow",
                                                     "verbose",   "encoding"};
    // Picked by name out of grep's own table, so a shared option keeps the letter and value rule
    // it has there. The order is GrepOptions' order, not that of kFromGrep. Interpret needs a
    // branch for each name let in here, since it passes over a name it does not know without a
    // word.
    for (const OptionSpec& spec : GrepOptions())
      if (std::find(std::begin(kFromGrep), std::end(kFromGrep), spec.name) != std::end(kFromGrep))
        out.push_back(spec);
    // An entry is the long name, the short letter (0 for none) and whether a value follows:
    // --rejects takes one, --dry-run does not.
    out.push_back({"preserve-case", 0, false});
    out.push_back({"interactive", 'p', false});
    out.push_back({"dry-run", 0, false});
    out.push_back({"rejects", 0, true});
    out.push_back({"long-lines", 0, true});
    out.push_back({"journal", 0, true});
    out.push_back({"no-journal", 0, false});
    return out;
  }();
  return specs;
}

// The command line once Interpret has sorted it. patterns, replacement, pattern, walk and
// preserveCase steer the search; request goes on to RunResults, which does the writing. verbose is
// set both here and in request, because both halves of the run read it.
struct ReplaceArguments {
  std::vector<std::string> patterns;
  std::string replacement;
  std::vector<std::string> paths;
  search::PatternOptions pattern;
  search::WalkOptions walk;
  bool preserveCase = false;
  bool interactive = false;
  bool verbose = false;
  ApplyRequest request;
};

// Gives nullopt when the arguments are complete, else the text of the usage error. An empty string
// is a third case: CheckJournalOption refused, and RunReplace then ends with the usage status
// without printing a message of its own. The operands are moved out of parsed, so it is not to be
// read for them afterwards.
std::optional<std::string> Interpret(ParsedOptions& parsed, ReplaceArguments& a) {
  bool patternGiven = false;
  bool journalGiven = false;
  for (const auto& [name, v] : parsed.options) {
    // The journal options are offered to their shared reader first. journalGiven records only that
    // --journal itself was named, which CheckJournalOption needs to know beside the value.
    if (TakeJournalOption(name, v, a.request.journal)) {
      journalGiven = journalGiven || name == "journal";
      continue;
    }
    if (name == "regexp") a.patterns.push_back(v), patternGiven = true;
    else if (name == "glob") a.walk.globs.push_back(v);
    else if (name == "encoding") a.request.encodings.push_back(v);
    else if (name == "fixed-strings") a.pattern.fixedStrings = true;
    else if (name == "ignore-case") a.pattern.ignoreCase = true;
    else if (name == "word-regexp") a.pattern.wholeWords = true;
    else if (name == "hidden") a.walk.hidden = true;
    else if (name == "no-ignore") a.walk.noIgnore = true;
    else if (name == "follow") a.walk.follow = true;
    else if (name == "verbose") a.verbose = a.request.verbose = true;
    else if (name == "preserve-case") a.preserveCase = true;
    else if (name == "interactive") a.interactive = true;
    else if (name == "dry-run") a.request.dryRun = true;
    else if (name == "rejects") a.request.rejects = v;
    else if (name == "long-lines") {
      // Set before the value is checked, which does no harm as a bad value ends the function. It
      // keeps the default further down from overriding what the user chose.
      a.request.policyGiven = true;
      if (v == "ask") a.request.policy = LongLinePolicy::Ask;
      else if (v == "replace") a.request.policy = LongLinePolicy::Replace;
      else if (v == "skip") a.request.policy = LongLinePolicy::Skip;
      else return Tr("invalid argument '{value}' for '--long-lines' (ask, replace or skip)", {{"value", v}});
    }
  }
  if (!CheckJournalOption(a.request.journal, journalGiven)) return std::string();
  // The pattern already says which lines change: a long one is replaced
  // like any other (with -p it has been shown), unless the user says.
  if (!a.request.policyGiven) {
    a.request.policy = LongLinePolicy::Replace;
    a.request.policyGiven = true;
  }
  std::vector<std::string>& operands = parsed.operands;
  // With -e the operands start at REPLACEMENT. Both "foo bar src" and "-e foo bar src" give the
  // pattern foo, the replacement bar and the path src; without this test the second would take bar
  // as a pattern and src as the replacement.
  if (!patternGiven) {
    if (operands.empty()) return Tr("missing PATTERN operand");
    a.patterns.push_back(operands.front());
    operands.erase(operands.begin());
  }
  if (operands.empty()) return Tr("missing REPLACEMENT operand");
  a.replacement = operands.front();
  operands.erase(operands.begin());
  a.paths = std::move(operands);
  return std::nullopt;
}

// Empty when getcwd fails, which includes a path too long for the buffer. errno is left as getcwd
// set it, for the caller's message.
std::string CurrentDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// The UTF-16 offset of each UTF-8 offset of a text (valid at character
// borders), and the text in UTF-16.
std::vector<std::size_t> UnitOffsets(std::string_view utf8) {
  // One slot more than there are bytes, so that the end of a span reaching the end of the text can
  // be looked up too. For "aé😀" (1, 2 and 4 bytes) the slots 0 to 7 hold 0, 1, 1, 2, 2, 2, 2, 4.
  std::vector<std::size_t> offsets(utf8.size() + 1, 0);
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    for (std::size_t k = 0; k < n && i + k <= utf8.size(); ++k) offsets[i + k] = units;
    // A four-byte character lies above U+FFFF and takes a surrogate pair in UTF-16; the shorter
    // ones take one unit.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  offsets[utf8.size()] = units;
  return offsets;
}

// One line to replace, as the run takes it and as the rejects file names it.
struct Change {
  // newText and searched->edits describe the same new line, one as a whole and the other as spans
  // over the old text. Whatever changes one must change the other, as EditedBy does.
  std::string path;  // as the walk gave it
  search::LineChange line;
  std::string newText;  // UTF-8
  std::shared_ptr<SearchedLine> searched;
};

// Keeps the line as the search saw it, its bytes and its text, with the replacements as UTF-16
// edits. The searcher counts in UTF-8 bytes, so the offsets are converted: in "é=1" a match on "1"
// at bytes 3 to 4 becomes units 2 to 3.
std::shared_ptr<SearchedLine> MakeSearched(KanjiCode kind, const search::LineChange& line) {
  auto searched = std::make_shared<SearchedLine>();
  searched->kind = kind;
  searched->bytes = line.bytes;
  searched->text = FromUtf8Lenient(line.text);
  const std::vector<std::size_t> units = UnitOffsets(line.text);
  for (const search::LineReplacement& r : line.replacements)
    searched->edits.push_back(TextEdit{units[r.begin], units[r.end], FromUtf8Lenient(r.text)});
  return searched;
}

// A line edited by hand: one edit, from the first unit that differs to the
// last, so that what the user left keeps its bytes.
void EditedBy(std::string_view edited, Change& change) {
  // Compared with the line as found in the file, not with the replacement first proposed, so the
  // pattern's edits are dropped altogether. "a=1;" edited to "a=22;" has a head of 2 and a tail of
  // 1, which gives one edit: units 2 to 3 become "22".
  SearchedLine& s = *change.searched;
  const std::u16string text = FromUtf8Lenient(edited);
  std::size_t head = 0;
  while (head < text.size() && head < s.text.size() && text[head] == s.text[head]) ++head;
  std::size_t tail = 0;
  // The tail may not reach back into the head. From "aa" to "aaa" the head takes both old units,
  // the tail stays 0, and the edit is an insertion of "a" at 2; without the bound the same units
  // would count twice and the lengths below would wrap around.
  while (tail < text.size() - head && tail < s.text.size() - head &&
         text[text.size() - 1 - tail] == s.text[s.text.size() - 1 - tail])
    ++tail;
  s.edits = {TextEdit{head, s.text.size() - tail, text.substr(head, text.size() - head - tail)}};
  change.newText.assign(edited);
}

// The exit status, or -1 when the child was ended by a signal or could not be waited for. A signal
// that merely interrupts the wait starts it again, so the child is not left behind.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The new line edited in the user's editor, as git runs it; false when the
// editor failed or the line was emptied of its line structure.
bool EditInEditor(std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  // mkstemp writes the name it chose over the X's in this very string, so path names the real file
  // from there on.
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-replace.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return false;
  const std::string content = text + "\n";
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  int status = -1;
  if (written) {
    const char* visual = std::getenv("VISUAL");
    const char* editor = std::getenv("EDITOR");
    // An empty variable counts as unset: VISUAL first, then EDITOR, then vi.
    const std::string command = visual && *visual ? visual : editor && *editor ? editor : "vi";
    const pid_t pid = fork();
    if (pid == 0) {
      const int tty = ::open("/dev/tty", O_RDWR);
      // The editor gets the terminal even when the command's own input or output is a pipe. If it
      // cannot be opened, the child keeps what it inherited.
      if (tty >= 0) dup2(tty, 0), dup2(tty, 1);
      // The shell splits the editor's setting, so "code --wait" works, while the path arrives as
      // an argument of its own and is not parsed, whatever TMPDIR holds. The word "editor" in the
      // call below only fills $0.
      const std::string script = command + " \"$@\"";
      execl("/bin/sh", "sh", "-c", script.c_str(), "editor", path.c_str(), static_cast<char*>(nullptr));
      // Reached only when the shell could not be started. _exit leaves the parent's buffered
      // output unflushed in the child, where exit would print it a second time.
      _exit(127);
    }
    if (pid > 0) status = WaitFor(pid);
  }
  // Read again by name, since many editors save by putting a new file in the old one's place,
  // which a descriptor kept open would not see.
  std::ifstream in(path, std::ios::binary);
  std::string edited((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path.c_str());
  if (status != 0) return false;
  // Takes off the line feed added above, or a CR LF the editor made of it. "a\r\n" gives "a";
  // "a\nb\n" still holds a line feed and is refused below. text is assigned only on success, so a
  // failure leaves the caller's line as it was.
  if (!edited.empty() && edited.back() == '\n') edited.pop_back();
  if (!edited.empty() && edited.back() == '\r') edited.pop_back();
  if (edited.find_first_of("\r\n") != std::string::npos) return false;  // one line stays one line
  text = edited;
  return true;
}

enum class Answer { Yes, No, Edit, AllInFile, Quit };

// Shows the old line after "-" and the new one after "+", and decides by the first character
// typed. Anything else repeats a shorter question. End of input or a read error gives nullopt,
// which Review treats as quit.
std::optional<Answer> Ask(int tty, const Change& change) {
  std::string question = "\n" + change.path + "(" + std::to_string(change.line.number) + "):\n-" +
                         change.line.text + "\n+" + change.newText +
                         "\n" + Tr("Replace? [y]es [n]o [e]dit [a]ll in this file [q]uit: ");
  for (;;) {
    (void)!::write(tty, question.data(), question.size());
    char answer[64] = {};
    const ssize_t n = ::read(tty, answer, sizeof answer - 1);
    if (n <= 0) return std::nullopt;
    switch (answer[0]) {
      case 'y': case 'Y': return Answer::Yes;
      case 'n': case 'N': return Answer::No;
      case 'e': case 'E': return Answer::Edit;
      case 'a': case 'A': return Answer::AllInFile;
      case 'q': case 'Q': return Answer::Quit;
      default: question = Tr("Please answer y, n, e, a or q: ");
    }
  }
}

// The changes the user takes, asked one by one on the terminal.
std::vector<Change> Review(std::vector<Change> changes, int tty) {
  std::vector<Change> taken;
  std::string allOf;  // the file whose every line is taken
  for (Change& change : changes) {
    // Works because the changes of one file stand next to each other, as RunReplace gathers them
    // file by file. The first line of another file clears allOf and questions resume.
    if (!allOf.empty() && change.path == allOf) {
      taken.push_back(std::move(change));
      continue;
    }
    allOf.clear();
    bool decided = false;
    while (!decided) {
      const std::optional<Answer> answer = Ask(tty, change);
      // Quitting stops the questions, not the run: the lines taken so far are returned and will be
      // replaced.
      if (!answer || *answer == Answer::Quit) return taken;
      switch (*answer) {
        case Answer::Yes:
          taken.push_back(std::move(change));
          decided = true;
          break;
        case Answer::No:
          decided = true;
          break;
        case Answer::AllInFile:
          // Copied before the move on the next line, which would leave change.path without a
          // dependable value.
          allOf = change.path;
          taken.push_back(std::move(change));
          decided = true;
          break;
        case Answer::Edit: {
          // A copy, so a failed edit leaves the proposal unchanged. A second edit starts from the
          // result of the first.
          std::string text = change.newText;
          if (EditInEditor(text)) {
            EditedBy(text, change);
          } else {
            const std::string kept =
                "tarnwick: " + Tr("the editor failed or left more than one line; not edited") + "\n";
            (void)!::write(tty, kept.data(), kept.size());
          }
          break;  // asked again, with the edited line
        }
        case Answer::Quit:
          return taken;
      }
    }
  }
  return taken;
}

}  // namespace

// Checks every argument before a file is read, then searches on several threads, gathers the
// changes in the walk's order, lets the user choose among them with -p, and hands the rest to
// RunResults. failed collects trouble met in the search; it does not stop the run but changes the
// exit status.
ExitStatus RunReplace(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, ReplaceOptions(), parsed))) return *end;
  ReplaceArguments a;
  if (auto problem = Interpret(parsed, a)) return problem->empty() ? ExitStatus::Usage : UsageError(*problem);
  if (auto problem = search::LineEndProblem(a.patterns, a.pattern.fixedStrings)) return UsageError(*problem);
  std::string problem;
  CharsetHints hints;
  for (const std::string& value : a.request.encodings)
    if (!hints.AddOption(value, problem)) return UsageError(problem);
  hints.SetVerbose(a.verbose);
  const auto matcher = search::Matcher::Create(a.patterns, a.pattern, problem);
  if (!matcher) return UsageError(problem);
  const auto replacement = search::ReplacementTemplate::Parse(a.replacement, *matcher, problem);
  if (!replacement) return UsageError(problem);
  int tty = -1;
  if (a.interactive) {
    // Standard output may be a pipe, but input or error must be a terminal; otherwise a job in the
    // background could stop at a question nobody sees. The editor's child opens the terminal for
    // itself, so this descriptor need not survive exec.
    tty = isatty(0) || isatty(2) ? ::open("/dev/tty", O_RDWR | O_CLOEXEC) : -1;
    if (tty < 0) return UsageError(Tr("--interactive asks on a terminal, and there is none"));
  }
  struct CloseTty {
    int fd;
    ~CloseTty() {
      if (fd >= 0) ::close(fd);
    }
  } closeTty{tty};
  const std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    std::cerr << "tarnwick: " << Tr("cannot read the current directory: {reason}", {{"reason", std::strerror(errno)}}) << "\n";
    return ExitStatus::Usage;
  }

  // The search: every processor at once, the files taken in the walk's order.
  const search::WalkResult walk = search::CollectFiles(a.paths, a.walk);
  std::fputs(walk.errors.c_str(), stderr);
  bool failed = walk.failed;
  search::NeedleTable needles(matcher->requiredText(), matcher->requiredCaseless());
  const search::Prefilter prefilter(needles);
  const std::size_t count = walk.files.size();
  // Sized before the threads start. A worker writes only the slots whose index it drew, so the
  // results need no lock.
  std::vector<search::FileChanges> found(count);
  std::atomic<std::size_t> nextFile{0};
  // hardware_concurrency may answer 0 when it cannot tell, which becomes 1; 64 processors become
  // 16. The loop below starts no more threads than there are files, and none for an empty walk.
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::min<std::size_t>(threads, count); ++t) {
      workers.emplace_back([&] {
        search::ReplaceSearcher searcher(*matcher, *replacement, a.preserveCase, needles, &prefilter, &hints,
                                         a.verbose);
        // fetch_add gives an index out once, so no file is searched twice, and a worker that
        // finished a small file simply draws the next.
        for (std::size_t k; (k = nextFile.fetch_add(1)) < count;) searcher.Search(walk.files[k], found[k]);
      });
    }
    // Joined before found is read, and before Review may fork for an editor, so no search thread
    // is running then.
    for (auto& w : workers) w.join();
  }

  std::vector<Change> changes;
  for (std::size_t k = 0; k < count; ++k) {
    search::FileChanges& file = found[k];
    std::fputs(file.err.c_str(), stderr);
    failed = failed || file.failed;
    if (file.lines.empty()) continue;
    const std::string& path = walk.files[k];
    std::u16string wide;
    if (path.find_first_of("\r\n") != std::string::npos || !FromUtf8(path, wide)) {
      std::cerr << "tarnwick replace: " << path << ": "
                << Tr("the path {problem}; its matches are not replaced",
                      {{"problem", wide.empty() ? Tr("is not valid UTF-8") : Tr("holds a line end")}})
                << "\n";
      // Only this file is left out; the others go on, and the run can no longer end as Done.
      failed = true;
      continue;
    }
    for (search::LineChange& line : file.lines) {
      Change& change = changes.emplace_back();
      change.path = path;
      change.newText = search::ApplyReplacements(line.text, line.replacements);
      change.searched = MakeSearched(file.kind, line);
      // Moved last, because the two lines above still read its text and replacements.
      change.line = std::move(line);
    }
    file.lines.clear();
  }
  found.clear();
  if (tty >= 0) changes = Review(std::move(changes), tty);
  // Also reached when the user declined every line.
  if (changes.empty()) {
    std::cerr << "tarnwick: " << Tr("nothing to replace") << "\n";
    return failed ? ExitStatus::Usage : ExitStatus::NotAll;
  }

  // The run takes the changes as records of results, so that the rejects
  // file names each line not replaced as apply reads it.
  std::vector<std::string> rawLines(changes.size());
  ResultsRead read;
  read.format = ResultFormat::Paren;
  read.records.resize(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    rawLines[i] = change.path + "(" + std::to_string(change.line.number) + "): " + change.newText;
    ResultRecord& record = read.records[i];
    record.path = change.path;
    record.number = change.line.number;
    SetOwnedText(record, change.newText);
    record.raw = rawLines[i];
    record.position = i + 1;
  }
  const ExitStatus status = RunResults(a.request, hints, read, [&](ReplaceJob& job) {
    std::vector<PlannedLine> plan(changes.size());
    std::shared_ptr<const PlannedNames> names;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      PlannedLine& planned = plan[i];
      // Ties the planned line to read.records[i]; the index counts from 0, while the record's
      // position counts from 1.
      planned.record = i;
      planned.action = PlannedAction::Replace;
      planned.names = names = NamesOf(job, FromUtf8Lenient(changes[i].path), names);
      planned.line = changes[i].line.number;
      planned.text = FromUtf8Lenient(changes[i].newText);
      // The line as it was searched, with its edits, goes along with the whole new text, so the
      // run can tell a line that has changed since and encode only the edited spans.
      planned.searched = changes[i].searched;
    }
    return plan;
  });
  // Every change was written, but part of the search had failed, so Done would claim too much. Any
  // other status is already no success and stays.
  if (status == ExitStatus::Done && failed) return ExitStatus::NotAll;
  return status;
}

}  // namespace tarnwick
