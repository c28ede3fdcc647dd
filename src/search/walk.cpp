// Walking the PATHs of a search: folders in name order, the hidden and
// version-control names skipped, git's ignore rules asked of libgit2 per
// work tree, the -g globs matched with fnmatch, links followed on request.
#include "search/walk.h"

#include <dirent.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

#include "search/git_library.h"

namespace tarnwick::search {

namespace {

// The git repository whose work tree holds a folder, with that folder's
// path inside the work tree; none outside a work tree.
class IgnoreRules {
 public:
  ~IgnoreRules() {
    if (repo_) Git().repository_free(repo_);
  }
  bool Open(const std::string& folder) {
    if (Git().repository_open_ext(&repo_, folder.c_str(), 0, nullptr) != 0 || Git().repository_is_bare(repo_)) {
      if (repo_) Git().repository_free(repo_);
      repo_ = nullptr;
      return false;
    }
    char resolved[PATH_MAX];
    const char* workdir = Git().repository_workdir(repo_);
    if (!workdir || !realpath(folder.c_str(), resolved)) return Close();
    std::string full = std::string(resolved) + "/";
    const std::string root(workdir);
    if (full.compare(0, root.size(), root) != 0) return Close();
    prefix_ = full.substr(root.size());
    return true;
  }
  // rel: the path below the walked folder ("a/b.txt").
  bool Ignored(const std::string& rel, bool folder) {
    if (!repo_) return false;
    int ignored = 0;
    const std::string path = prefix_ + rel + (folder ? "/" : "");
    if (Git().ignore_path_is_ignored(&ignored, repo_, path.c_str()) != 0) return false;
    return ignored != 0;
  }
  // The rules of an .ignore file of a folder (rel, "" for the walked one),
  // written as git's rules of the work tree's root.
  void AddIgnoreFile(const std::string& folderPath, const std::string& rel) {
    if (!repo_) return;
    std::ifstream in(folderPath + "/.ignore");
    if (!in) return;
    const std::string base = prefix_ + (rel.empty() ? "" : rel + "/");
    std::string rules, line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      while (!line.empty() && line.back() == ' ' && !(line.size() > 1 && line[line.size() - 2] == '\\'))
        line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const bool negated = line[0] == '!';
      std::string pattern = negated ? line.substr(1) : line;
      std::string body = pattern;
      if (!body.empty() && body.back() == '/') body.pop_back();
      std::string rule;
      if (body.find('/') != std::string::npos) {
        if (pattern[0] == '/') pattern.erase(0, 1);
        rule = base + pattern;
      } else {
        rule = base.empty() ? pattern : base + "**/" + pattern;
      }
      rules += (negated ? "!" : "") + rule + "\n";
    }
    if (!rules.empty()) Git().ignore_add_rule(repo_, rules.c_str());
  }

 private:
  bool Close() {
    Git().repository_free(repo_);
    repo_ = nullptr;
    return false;
  }
  git_repository* repo_ = nullptr;
  std::string prefix_;  // the walked folder inside the work tree, "" or ending in "/"
};

// Whether a folder or one above it holds ".git" (a folder, or the file of a
// linked work tree): only then can libgit2 find a work tree for it, and only
// then is libgit2 started (which costs a run that finds none more than the
// search of a few files).
bool MayBeInWorkTree(const std::string& folder) {
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) return true;  // let libgit2 say
  std::string dir = resolved;
  for (;;) {
    struct stat st;
    if (stat((dir + (dir == "/" ? ".git" : "/.git")).c_str(), &st) == 0) return true;
    if (dir == "/") return false;
    const std::size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }
bool VersionControl(const std::string& name) { return name == ".git" || name == ".hg" || name == ".svn"; }

class Walker {
 public:
  Walker(const WalkOptions& options, WalkSink& sink) : options_(options), sink_(sink) {
    for (const auto& glob : options.globs) {
      if (!glob.empty() && glob[0] == '!') excludes_.push_back(glob.substr(1));
      else includes_.push_back(glob);
    }
  }

  void Root(const std::string& given, bool implicit) {
    struct stat st;
    if (stat(given.c_str(), &st) != 0) {
      Error(given, errno);
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      sink_.File(given, 0);  // a file named is searched whatever the rules say
      return;
    }
    IgnoreRules rules;
    bool haveRules = false;
    if (!options_.noIgnore && MayBeInWorkTree(given)) {
      if (!gitStarted_) Git().libgit2_init();
      gitStarted_ = true;
      haveRules = rules.Open(given);
    }
    std::string prefix = implicit ? "" : given;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    ancestors_.clear();
    ancestors_.insert({st.st_dev, st.st_ino});
    Folder(given, prefix, "", haveRules ? &rules : nullptr);
  }

 private:
  bool GlobMatches(const std::string& pattern, const std::string& rel, const std::string& name) const {
    const std::string& subject = pattern.find('/') != std::string::npos ? rel : name;
    return fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
  }
  bool Excluded(const std::string& rel, const std::string& name) const {
    return std::any_of(excludes_.begin(), excludes_.end(),
                       [&](const std::string& g) { return GlobMatches(g, rel, name); });
  }
  bool Included(const std::string& rel, const std::string& name) const {
    return includes_.empty() || std::any_of(includes_.begin(), includes_.end(),
                                            [&](const std::string& g) { return GlobMatches(g, rel, name); });
  }

  void Error(const std::string& path, int error) {
    sink_.Error("tarnwick grep: " + path + ": " + std::strerror(error) + "\n");
    failed_ = true;
  }

  // folder: the path to open; shown: how its entries are printed (prefix);
  // rel: its path below the root ("" for the root).
  void Folder(const std::string& folder, const std::string& shown, const std::string& rel, IgnoreRules* rules) {
    sink_.Reading();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      Error(folder, errno);
      return;
    }
    if (rules) rules->AddIgnoreFile(folder, rel);
    struct Entry {
      std::string name;
      unsigned char type;
      std::uint64_t inode;
      bool operator<(const Entry& other) const { return name < other.name; }
    };
    std::vector<Entry> entries;
    while (dirent* e = readdir(dir)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      entries.push_back(Entry{name, e->d_type, static_cast<std::uint64_t>(e->d_ino)});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, type, inode] : entries) {
      if (VersionControl(name) || (!options_.hidden && Hidden(name))) continue;
      const std::string openPath = folder == "." && shown.empty() ? name : folder + "/" + name;
      const std::string childRel = rel.empty() ? name : rel + "/" + name;
      const std::string childShown = shown + name;
      struct stat st;
      bool isDir = type == DT_DIR, isFile = type == DT_REG;
      bool isLink = type == DT_LNK;
      if (type == DT_UNKNOWN) {
        if (lstat(openPath.c_str(), &st) != 0) {
          Error(childShown, errno);
          continue;
        }
        isDir = S_ISDIR(st.st_mode), isFile = S_ISREG(st.st_mode), isLink = S_ISLNK(st.st_mode);
      }
      std::pair<dev_t, ino_t> identity{0, 0};
      if (isLink) {
        if (!options_.follow) continue;
        if (stat(openPath.c_str(), &st) != 0) {
          Error(childShown, errno);
          continue;
        }
        isDir = S_ISDIR(st.st_mode), isFile = S_ISREG(st.st_mode);
      }
      if (isDir) {
        if (options_.follow) {
          if (!isLink && stat(openPath.c_str(), &st) != 0) continue;
          identity = {st.st_dev, st.st_ino};
          if (ancestors_.count(identity)) continue;  // a link back up the tree
        }
        if (Excluded(childRel, name)) continue;
        if (rules && rules->Ignored(childRel, true)) continue;
        if (options_.follow) ancestors_.insert(identity);
        Folder(openPath, childShown + "/", childRel, rules);
        if (options_.follow) ancestors_.erase(identity);
        continue;
      }
      if (!isFile) continue;  // devices, pipes, sockets
      if (Excluded(childRel, name) || !Included(childRel, name)) continue;
      if (rules && rules->Ignored(childRel, false)) continue;
      sink_.File(childShown, isLink ? 0 : inode);  // a link's entry is the link's own
    }
  }

  const WalkOptions& options_;
  WalkSink& sink_;

 public:
  bool failed_ = false;
  bool gitStarted_ = false;

 private:
  std::vector<std::string> includes_, excludes_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
};

}  // namespace

bool WalkFiles(const std::vector<std::string>& roots, const WalkOptions& options, WalkSink& sink) {
  bool ok = false;
  {
    Walker walker(options, sink);
    if (roots.empty()) walker.Root(".", true);
    for (const auto& root : roots) walker.Root(root, false);
    ok = !walker.failed_;
    if (!walker.gitStarted_) return ok;
  }
  Git().libgit2_shutdown();  // after the walker's rules let their repositories go
  return ok;
}

WalkResult CollectFiles(const std::vector<std::string>& roots, const WalkOptions& options) {
  struct Collect : WalkSink {
    WalkResult& result;
    explicit Collect(WalkResult& r) : result(r) {}
    void File(std::string path, std::uint64_t) override { result.files.push_back(std::move(path)); }
    void Error(std::string message) override { result.errors += message; }
  };
  WalkResult result;
  Collect collect(result);
  result.failed = !WalkFiles(roots, options, collect);
  return result;
}

}  // namespace tarnwick::search
