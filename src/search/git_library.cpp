// Loading libgit2 by its soname, the one the build was made against.
#include "search/git_library.h"
#include "search/messages.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarnwick::search {

// Concurrent first callers wait in call_once until every pointer is bound, and a failed load never
// returns, so no caller sees a partly filled table.
const GitLibrary& Git() {
  static GitLibrary git;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    // RTLD_NOW makes unresolved symbols fail here, not at a later call. The handle stays open
    // because the table points into the library.
    void* library = dlopen(TARNWICK_LIBGIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
    const char* missing = nullptr;
// Without a library no lookup runs, so dlerror() below still describes the dlopen failure.
#define TARNWICK_GIT_BIND(name)                                                   \
  if (library && !missing) {                                                      \
    git.name = reinterpret_cast<decltype(git.name)>(dlsym(library, "git_" #name)); \
    if (!git.name) missing = "git_" #name;                                        \
  }
    TARNWICK_GIT_FUNCTIONS(TARNWICK_GIT_BIND)
#undef TARNWICK_GIT_BIND
    if (!library || missing) {
      const std::string text = Translated(N_("cannot load {library} (git's ignore rules and attributes): {reason}"),
                                          {{"library", TARNWICK_LIBGIT2_SONAME}, {"reason", library ? missing : dlerror()}});
      std::fprintf(stderr, "tarnwick: %s\n", text.c_str());
      // _Exit may leave stdio buffers unwritten.
      std::fflush(stderr);
      std::_Exit(2);
    }
  });
  return git;
}

}  // namespace tarnwick::search
