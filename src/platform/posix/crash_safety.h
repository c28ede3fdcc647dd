// What a run leaves beside the files it replaces, made safe against a crash
// at any moment: new files named after the run that made them, a copy into a
// file with other hard links under a journal that a later run completes, and
// the sweep by which a later run clears what a run that died left behind.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/posix/file_io.h"

namespace tarnwick::posix {

// The directory part of a path, with its final "/" ("" for a bare name).
std::string DirectoryOf(const std::string& path);

// A new hidden file beside `target`, named for the run that makes it
// (".tarnwick-" + boot + "-" + process id + "-" + its start time + "-" six
// letters), so that a later run can tell whether its maker is still alive.
int MakeTemporary(const std::string& target, std::string& temporary);

// Copies the new content `from` (the file `temporary`, already on disk) into
// `target`, which keeps its identity and so its other hard links. Copying is
// not one step, so a journal beside the target names the copy before it
// begins, and the target grants no access until the copy is done: after a
// crash the target is either its old content or unreadable with a journal
// that the next run to read or write in its directory completes. A copy that
// fails puts the old content back. Leaves errno set when it fails.
bool CopyInto(int from, const std::string& temporary, const std::string& target);

// Gives the new file `fd` what the file `original` has: its owner and
// group, every mode bit (the set-id bits after the owner, which clears
// them), and every extended attribute (access lists and capabilities
// included), and takes from it any attribute the original lacks. NotAll
// when one of them is not this user's to give; Failed on another failure
// (errno set).
enum class Carried { All, NotAll, Failed };
Carried CarryAttributes(const std::string& original, int fd);

// Clears directories of what runs that no longer exist left in them: a copy
// under a journal is completed, every other new file removed. A directory is
// swept once per run, before anything of it is read or written; files of a
// live run (this one included) are never touched.
class LeftoverSweeper {
 public:
  void Sweep(const std::string& directory);

 private:
  std::mutex mutex_;
  std::set<std::string> swept_;
};

}  // namespace tarnwick::posix
