// The files a search visits: each PATH as given (a file, or a folder walked
// in name order), skipping hidden names and version-control folders, files
// git would ignore (.gitignore, .ignore, the repository's exclude rules, by
// libgit2), files outside the -g globs, and symbolic links unless followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::search {

struct WalkOptions {
  bool hidden = false;    // --hidden: also names beginning with "."
  bool noIgnore = false;  // --no-ignore: git's rules and .ignore files are not read
  bool follow = false;    // -L: symbolic links are followed
  std::vector<std::string> globs;  // -g: "GLOB" includes, "!GLOB" excludes
};

struct WalkResult {
  std::vector<std::string> files;  // as they are printed: paths as given, no "./" when none was
  std::string errors;              // one line for each path that could not be walked
  bool failed = false;
};

// What the walk finds, in order, as it finds it: a file to search, or a
// path that could not be walked (its message, ending in a line end).
class WalkSink {
 public:
  virtual ~WalkSink() = default;
  // inode: the file's inode number as its folder lists it, 0 for a path
  // named as given (which the walk does not stat for it).
  virtual void File(std::string path, std::uint64_t inode) = 0;
  virtual void Error(std::string message) = 0;
  // The walk is about to wait for the file system (a folder is opened):
  // what it has handed over so far is all there is for a while.
  virtual void Reading() {}
};

// `roots` empty: the current folder, its files named relative to it.
// Gives whether every path could be walked.
bool WalkFiles(const std::vector<std::string>& roots, const WalkOptions& options, WalkSink& sink);
// The whole walk at once.
WalkResult CollectFiles(const std::vector<std::string>& roots, const WalkOptions& options);

}  // namespace tarnwick::search
