// The hint sources: options matched by fnmatch, git attributes by libgit2's
// own look-up (so .gitattributes files, info/attributes and the core's
// attribute file count as git counts them), .editorconfig by the EditorConfig
// library. A search asks from many threads: each has repository objects of
// its own; the EditorConfig library keeps nothing between calls but the
// handle each call makes.
#include "host/posix/charset_hints.h"

#include <editorconfig/editorconfig.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/posix/messages.h"
#include "platform/utf.h"
#include "search/git_library.h"
#include "search/messages.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The repositories one thread has met: a repository object is not to be
// used by two threads at once, and a lock around every look-up would keep
// a search's threads waiting on one another.
struct Repositories {
  // Each folder met: the repository whose work tree holds it (null: none).
  std::map<std::string, git_repository*> of;
  std::vector<git_repository*> all;

  Repositories() = default;
  Repositories(const Repositories&) = delete;
  Repositories& operator=(const Repositories&) = delete;
  ~Repositories() {
    for (git_repository* repo : all) search::Git().repository_free(repo);
  }

  git_repository* Of(const std::string& folder) {
    auto it = of.find(folder);
    if (it != of.end()) return it->second;
    git_repository* repo = nullptr;
    if (search::Git().repository_open_ext(&repo, folder.c_str(), 0, nullptr) != 0) {
      repo = nullptr;
    } else if (search::Git().repository_is_bare(repo) || !search::Git().repository_workdir(repo)) {
      search::Git().repository_free(repo);
      repo = nullptr;
    } else {
      // One object for each work tree.
      const std::string workdir = search::Git().repository_workdir(repo);
      for (git_repository* known : all) {
        if (workdir == search::Git().repository_workdir(known)) {
          search::Git().repository_free(repo);
          repo = known;
          break;
        }
      }
      if (std::find(all.begin(), all.end(), repo) == all.end()) all.push_back(repo);
    }
    of.emplace(folder, repo);
    return repo;
  }
};

}  // namespace

struct CharsetHints::Files {
  std::mutex mutex;  // everything below
  std::map<std::thread::id, std::unique_ptr<Repositories>> repositories;
  // Each folder met: whether it or a folder above it holds an .editorconfig.
  std::map<std::string, bool> editorConfigAbove;
  std::set<std::string> noted;
  std::string cwd;

  // libgit2, started on the first folder that may be in a work tree (its
  // start costs a search of a few files more than the search itself).
  std::once_flag gitStarted;
  std::atomic<bool> gitRunning{false};
  // Each folder met: whether it or a folder above it holds ".git".
  std::map<std::string, bool> gitAbove;

  bool GitAbove(const std::string& folder) {
    auto it = gitAbove.find(folder);
    if (it != gitAbove.end()) return it->second;
    std::error_code error;
    bool found = fs::exists(fs::path(folder) / ".git", error);
    const fs::path parent = fs::path(folder).parent_path();
    if (!found && !parent.empty() && parent.string() != folder) found = GitAbove(parent.string());
    gitAbove.emplace(folder, found);
    return found;
  }

  Repositories& OfThisThread() {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<Repositories>& mine = repositories[std::this_thread::get_id()];
    if (!mine) mine = std::make_unique<Repositories>();
    return *mine;
  }

  // A folder as a file's path names it ("" for the current one, else
  // ending in "/"): the folder as git and the editor see it (links
  // resolved), and what is above it. Entries are never removed: a pointer
  // to one stays good.
  struct Folder {
    bool known = false;  // false: it could not be resolved, no hint from files
    std::string canonical;
    bool gitAbove = false, editorConfigAbove = false;
  };
  std::map<std::string, Folder> folders;

  // `path`: a file of the folder, as given.
  const Folder& FolderOf(const std::string& given, const std::string& path) {
    auto it = folders.find(given);
    if (it != folders.end()) return it->second;
    Folder folder;
    if (path[0] == '/' || !cwd.empty()) {
      const fs::path absolute = path[0] == '/' ? fs::path(path) : fs::path(cwd) / path;
      std::error_code error;
      const fs::path canonical = fs::weakly_canonical(absolute.parent_path(), error);
      if (!error) {
        folder.known = true;
        folder.canonical = canonical.string();
        folder.gitAbove = GitAbove(folder.canonical);
        folder.editorConfigAbove = EditorConfigAbove(folder.canonical);
      }
    }
    return folders.emplace(given, std::move(folder)).first->second;
  }

  bool EditorConfigAbove(const std::string& folder) {
    auto it = editorConfigAbove.find(folder);
    if (it != editorConfigAbove.end()) return it->second;
    std::error_code error;
    bool found = fs::exists(fs::path(folder) / ".editorconfig", error);
    const fs::path parent = fs::path(folder).parent_path();
    if (!found && !parent.empty() && parent.string() != folder) found = EditorConfigAbove(parent.string());
    editorConfigAbove.emplace(folder, found);
    return found;
  }
};

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string WithoutDotSlash(std::string path) {
  while (path.size() > 2 && path[0] == '.' && path[1] == '/') path.erase(0, 2);
  return path;
}

}  // namespace

CharsetHints::CharsetHints() : files_(std::make_unique<Files>()) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) files_->cwd = cwd;
}

CharsetHints::~CharsetHints() {
  const bool started = files_->gitRunning;
  files_.reset();
  if (started) search::Git().libgit2_shutdown();
}

bool CharsetHints::AddOption(const std::string& value, std::string& problem) {
  const std::size_t equals = value.rfind('=');
  Option option;
  std::string name = value;
  if (equals != std::string::npos) {
    option.glob = value.substr(0, equals);
    name = value.substr(equals + 1);
    if (option.glob.empty()) {
      problem = Tr(N_("invalid argument '{value}' for '--encoding' (NAME or GLOB=NAME)"), {{"value", value}});
      return false;
    }
  }
  const std::optional<HintedCharset> charset = CharsetFromName(name);
  if (!charset) {
    problem = Tr(N_("invalid argument '{value}' for '--encoding': Tarnwick cannot write '{name}' back byte for "
                    "byte; it takes {names}"),
                 {{"value", value}, {"name", name}, {"names", KnownCharsetNames()}});
    return false;
  }
  option.charset = *charset;
  option.origin = "--encoding=" + value;
  options_.push_back(std::move(option));
  return true;
}

std::optional<KindHint> CharsetHints::FromOptions(const std::string& path) const {
  for (auto it = options_.rbegin(); it != options_.rend(); ++it) {
    bool matches = it->glob.empty();
    if (!matches && it->glob.find('/') == std::string::npos) {
      matches = fnmatch(it->glob.c_str(), fs::path(path).filename().c_str(), 0) == 0;
    } else if (!matches) {
      // A path from the current folder, however the file was named.
      std::string subject = WithoutDotSlash(path);
      const std::string& cwd = files_->cwd;
      if (!cwd.empty() && subject.size() > cwd.size() && subject.compare(0, cwd.size(), cwd) == 0 &&
          subject[cwd.size()] == '/')
        subject.erase(0, cwd.size() + 1);
      matches = fnmatch(WithoutDotSlash(it->glob).c_str(), subject.c_str(), 0) == 0;
    }
    if (matches) return KindHint{it->charset, it->origin};
  }
  return std::nullopt;
}

std::optional<KindHint> CharsetHints::HintFor(std::u16string_view path) const { return HintFor(ToUtf8(path)); }

std::optional<KindHint> CharsetHints::HintFor(const std::string& path) const {
  if (auto hint = FromOptions(path)) return hint;
  if (!readFiles_ || path.empty()) return std::nullopt;

  // What is known of the file's folder, asked once for each folder as
  // named (a search asks for every file of a folder in turn).
  const std::size_t slash = path.rfind('/');
  const std::string given = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const Files::Folder* facts = nullptr;
  {
    std::lock_guard<std::mutex> lock(files_->mutex);
    facts = &files_->FolderOf(given, path);
  }
  if (!facts->known) return std::nullopt;
  const std::string& folder = facts->canonical;
  const std::string full = (fs::path(folder) / name).string();
  const bool mayBeInWorkTree = facts->gitAbove;
  if (mayBeInWorkTree) {
    std::call_once(files_->gitStarted, [this] {
      search::Git().libgit2_init();
      files_->gitRunning = true;
    });
  }
  if (git_repository* repo = mayBeInWorkTree ? files_->OfThisThread().Of(folder) : nullptr) {
    const std::string workdir = search::Git().repository_workdir(repo);
    const char* names[] = {"working-tree-encoding", "encoding"};
    const char* values[2] = {nullptr, nullptr};
    if (full.compare(0, workdir.size(), workdir) == 0 &&
        search::Git().attr_get_many(values, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, full.c_str() + workdir.size(), 2, names) == 0) {
      for (int i = 0; i < 2; ++i) {
        if (search::Git().attr_value(values[i]) != GIT_ATTR_VALUE_STRING) continue;
        const std::string origin = Tr(N_("{setting} in {file}"),
                                       {{"setting", std::string(names[i]) + "=" + values[i]}, {"file", ".gitattributes"}});
        if (const auto charset = CharsetFromName(values[i])) return KindHint{*charset, origin};
        std::lock_guard<std::mutex> lock(files_->mutex);
        Note(path, Tr(N_("{origin} passed over: not a charset Tarnwick writes back byte for byte"), {{"origin", origin}}));
      }
    }
  }
  if (facts->editorConfigAbove) {
    editorconfig_handle handle = editorconfig_handle_init();
    std::optional<KindHint> hint;
    if (handle && editorconfig_parse(full.c_str(), handle) == 0) {
      const int count = editorconfig_handle_get_name_value_count(handle);
      for (int i = 0; i < count; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        editorconfig_handle_get_name_value(handle, i, &key, &value);
        if (!key || !value || Lower(key) != "charset") continue;
        const std::string origin =
            Tr(N_("{setting} in {file}"), {{"setting", std::string("charset = ") + value}, {"file", ".editorconfig"}});
        // Of the values EditorConfig defines, latin1 has no kind.
        if (const auto charset = CharsetFromName(value)) {
          hint = KindHint{*charset, origin};
        } else {
          std::lock_guard<std::mutex> lock(files_->mutex);
          Note(path, Tr(N_("{origin} passed over: not a charset Tarnwick writes back byte for byte"), {{"origin", origin}}));
        }
      }
    }
    if (handle) editorconfig_handle_destroy(handle);
    if (hint) return hint;
  }
  return std::nullopt;
}

void CharsetHints::Note(const std::string& path, const std::string& text) const {
  if (!verbose_) return;
  // Called with the lock held, once for each file and text.
  if (!files_->noted.insert(path + '\n' + text).second) return;
  std::cerr << "tarnwick: " << path << ": " << text << "\n";
}

void CharsetHints::PassedOver(std::u16string_view path, const KindHint& hint, HintVerdict why) const {
  if (!verbose_) return;
  std::lock_guard<std::mutex> lock(files_->mutex);
  Note(ToUtf8(path), search::HintPassedOver(hint.origin, why));
}

}  // namespace tarnwick
