// tarnwick: the command-line tool. Each subcommand lives in a file of its
// own; this file lists them and dispatches.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "host/posix/command_line.h"
#include "host/posix/commands.h"
#include "host/posix/messages.h"
#include "search/git_library.h"

namespace tarnwick {

std::span<const Command> Commands() {
  static const Command kCommands[] = {
      {"apply", RunApply, kApplySynopsis, kApplyHelp, N_("write edited grep results back into their files")},
      {"detect", RunDetect, kDetectSynopsis, kDetectHelp, N_("tell each file's charset and line ends")},
      {"edit", RunEdit, kEditSynopsis, kEditHelp, N_("search, edit the results in your editor, write them back")},
      {"grep", RunGrep, kGrepSynopsis, kGrepHelp, N_("search files in their own charsets, for apply")},
      {"replace", RunReplace, kReplaceSynopsis, kReplaceHelp, N_("replace every match in place, each file in its charset")},
      {"undo", RunUndo, kUndoSynopsis, kUndoHelp, N_("take a run of apply, edit or replace back")},
  };
  return kCommands;
}

namespace {

const Command* Named(std::string_view name) {
  for (const Command& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

ExitStatus UnknownCommand(const std::string& name) {
  const Command* nearest = NearestCommand(name);
  return UsageError(nearest ? Tr("unknown command '{name}'; did you mean '{nearest}'?",
                                {{"name", name}, {"nearest", std::string(nearest->name)}})
                           : Tr("unknown command '{name}'", {{"name", name}}));
}

// Options before the command: only --help and --version.
ExitStatus Dispatch(std::vector<std::string> args) {
  if (!args.empty() && args[0] == "--") args.erase(args.begin());
  if (args.empty()) {
    // `tarnwick` alone: what there is to run.
    PrintCommandList(std::cerr);
    return ExitStatus::Usage;
  }
  const std::string& first = args[0];
  if (first.size() > 1 && first[0] == '-') {
    ParsedOptions parsed;
    if (const auto end = EndsAtArguments(ParseOptions({first}, {}, parsed))) return *end;
    return UsageError(Tr("missing command"));
  }
  if (first == "help") {
    if (args.size() == 1) {
      PrintHelp();
      return ExitStatus::Done;
    }
    if (const Command* command = Named(args[1])) {
      PrintCommandHelp(*command);
      return ExitStatus::Done;
    }
    return UnknownCommand(args[1]);
  }
  if (const Command* command = Named(first)) {
    SetCommandForHelp(command);
    // libgit2 is loaded when a work tree is met; a command that writes
    // files has it loaded first, so that a broken installation ends the run
    // before a file is written, not amid them.
    if (first != "grep" && first != "detect") search::Git();
    return command->run({args.begin() + 1, args.end()});
  }
  return UnknownCommand(first);
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
#ifdef M_TRIM_THRESHOLD
  // A run reads and frees a document of a file's size for every file, on
  // several threads. Memory freed is kept for the next one instead of being
  // handed back to the system and faulted in again page by page.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  // A file larger than the process may write (ulimit -f) fails its write
  // with EFBIG, a failed save like a full disk, instead of killing the run
  // before its summary and with its new files left beside the originals.
  signal(SIGXFSZ, SIG_IGN);
  tarnwick::InitMessages();
  try {
    return static_cast<int>(tarnwick::Dispatch({argv + 1, argv + argc}));
  } catch (const std::bad_alloc&) {
    // Memory ran out outside a run (a run stops as a cancel does and
    // reports itself): before one nothing was written.
    static const char kMessage[] = "tarnwick: out of memory\n";
    (void)!::write(2, kMessage, sizeof kMessage - 1);
    return static_cast<int>(tarnwick::ExitStatus::NotAll);
  }
}
