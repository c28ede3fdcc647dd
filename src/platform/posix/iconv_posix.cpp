// On POSIX the C library's iconv serves under the same charset names.
// Descriptors are kept in a small pool once closed: opening one loads the
// charset's conversion module, and closing the last one unloads it again,
// which would otherwise happen for every document and every decoded line.
#include <iconv.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/iconv_binding.h"

namespace tarnwick {
namespace {

struct Descriptor {
  iconv_t cd;
  std::string to, from;
};

std::mutex g_poolMutex;
std::vector<Descriptor*> g_pool;
constexpr std::size_t kPoolLimit = 16;

void* Open(const char* to, const char* from) {
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    for (auto it = g_pool.begin(); it != g_pool.end(); ++it) {
      if ((*it)->to == to && (*it)->from == from) {
        Descriptor* d = *it;
        g_pool.erase(it);
        return d;
      }
    }
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return IconvFailed();
  return new Descriptor{cd, to, from};
}

std::size_t Convert(void* handle, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
  return iconv(static_cast<Descriptor*>(handle)->cd, in, inLeft, out, outLeft);
}

int Close(void* handle) {
  auto* d = static_cast<Descriptor*>(handle);
  // Back to the initial shift state, as a newly opened descriptor is.
  iconv(d->cd, nullptr, nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (g_pool.size() < kPoolLimit) {
      g_pool.push_back(d);
      return 0;
    }
  }
  int result = iconv_close(d->cd);
  delete d;
  return result;
}

// Closes the pooled descriptors when the program ends, so that nothing is
// reported as leaked.
struct PoolCleaner {
  ~PoolCleaner() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    for (Descriptor* d : g_pool) {
      iconv_close(d->cd);
      delete d;
    }
    g_pool.clear();
  }
} g_cleaner;

constexpr IconvApi kApi{&Open, &Convert, &Close};
const IconvApi* g_override = nullptr;

}  // namespace

bool LoadIconvLibrary(std::u16string_view) { return true; }
const IconvApi* LoadedIconv() { return g_override ? g_override : &kApi; }
void OverrideIconvForTesting(const IconvApi* api) { g_override = api; }
void UnloadIconvLibrary() {}

}  // namespace tarnwick
