// tarnwick undo: takes a run back by its journal; and where the journal
// lives.
#pragma once

#include <string>

namespace tarnwick {

// Where the journal is: --journal DIR, or the default place.
struct JournalOption {
  std::string directory;  // empty: the default place
  bool off = false;       // --no-journal: a run keeps none
};
// The directory the option names, or the default:
// $XDG_STATE_HOME/tarnwick/journal, else ~/.local/state/tarnwick/journal.
// Empty with a problem when there is no home to find it in.
std::string JournalDirectory(const JournalOption& option, std::string& problem);

}  // namespace tarnwick
