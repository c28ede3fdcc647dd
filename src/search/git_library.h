// libgit2, loaded the first time a folder inside a git work tree is met: the
// library and the seventeen it needs cost every run about 4 ms to load, more
// than the whole search of a small tree outside any repository.
#pragma once

#include <git2.h>

namespace tarnwick::search {

#define TARNWICK_GIT_FUNCTIONS(X)                                                                     \
  X(libgit2_init) X(libgit2_shutdown) X(repository_open_ext) X(repository_free) X(repository_is_bare) \
  X(repository_workdir) X(ignore_path_is_ignored) X(ignore_add_rule) X(attr_get_many) X(attr_value)

// The functions used, each named as libgit2 names it without "git_".
struct GitLibrary {
#define TARNWICK_GIT_MEMBER(name) decltype(&git_##name) name = nullptr;
  TARNWICK_GIT_FUNCTIONS(TARNWICK_GIT_MEMBER)
#undef TARNWICK_GIT_MEMBER
};

// Loaded on the first call (from any thread). A library that cannot be
// loaded is a broken installation, as a missing one named at link time
// would be: the process says so on standard error and ends with status 2.
// A command that writes files calls this before it writes any.
const GitLibrary& Git();

}  // namespace tarnwick::search
