// Loading libgit2 by its soname, the one the build was made against.
#include "search/git_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarnwick::search {

const GitLibrary& Git() {
  static GitLibrary git;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* library = dlopen(TARNWICK_LIBGIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
    const char* missing = nullptr;
#define TARNWICK_GIT_BIND(name)                                                   \
  if (library && !missing) {                                                      \
    git.name = reinterpret_cast<decltype(git.name)>(dlsym(library, "git_" #name)); \
    if (!git.name) missing = "git_" #name;                                        \
  }
    TARNWICK_GIT_FUNCTIONS(TARNWICK_GIT_BIND)
#undef TARNWICK_GIT_BIND
    if (!library || missing) {
      std::fprintf(stderr, "tarnwick: cannot load %s (git's ignore rules and attributes): %s\n",
                   TARNWICK_LIBGIT2_SONAME, library ? missing : dlerror());
      std::fflush(stderr);
      std::_Exit(2);
    }
  });
  return git;
}

}  // namespace tarnwick::search
