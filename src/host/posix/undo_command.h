// tarnwick undo: takes a run back by its journal; and where the journal
// lives, for every command that writes files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

// The journal options of a command that writes files: --journal DIR,
// --journal=DIR, --no-journal.
struct JournalOption {
  bool enabled = true;
  std::string directory;  // empty: the default place
};
// When args[i] is a journal option, takes it (and its value, moving i on)
// and gives true; a missing value leaves a problem.
bool TakeJournalOption(const std::vector<std::string>& args, std::size_t& i, JournalOption& option,
                       std::string& problem);
// The directory the option names, or the default:
// $XDG_STATE_HOME/tarnwick/journal, else ~/.local/state/tarnwick/journal.
// Empty with a problem when there is no home to find it in.
std::string JournalDirectory(const JournalOption& option, std::string& problem);

// tarnwick undo [--journal DIR] [--dry-run] [RUN]
// tarnwick undo [--journal DIR] --list
// Exit status: 0 every file restored, 1 some refused, 2 usage or journal
// errors.
int UndoCommand(const std::vector<std::string>& args);

}  // namespace tarnwick
