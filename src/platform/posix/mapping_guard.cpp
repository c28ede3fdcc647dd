// The registry of guarded mappings and the SIGBUS handler that reads it:
// a fixed array of atomics, since the handler may run on any thread at any
// moment and may neither lock nor allocate.
#include "platform/posix/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace tarnwick::posix {
namespace {

constexpr std::uintptr_t kFree = 0, kClaimed = 1;  // a slot's `begin` while it holds no mapping

struct Slot {
  std::atomic<std::uintptr_t> begin{kFree};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};

// Searching threads hold one mapping each, the processors' count at most.
constexpr int kSlots = 256;
Slot slots[kSlots];
std::uintptr_t pageSize = 4096;
struct sigaction previous;

void OnBusError(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin <= kClaimed || at < begin) continue;
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (at >= end) continue;
    // Zero pages over the rest of the mapping: the access that faulted is
    // run again and reads zeros, as does everything after it.
    const std::uintptr_t from = at & ~(pageSize - 1);
    if (mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    slot.cut.store(true, std::memory_order_release);
    errno = savedErrno;
    return;
  }
  // No mapping of ours: the action there was before, which the access that
  // faulted meets again when it is run again.
  sigaction(SIGBUS, &previous, nullptr);
  errno = savedErrno;
}

void Install() {
  pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous);
}

}  // namespace

int GuardMapping(void* area, std::size_t span) {
  static std::once_flag installed;
  std::call_once(installed, Install);
  for (int k = 0; k < kSlots; ++k) {
    Slot& slot = slots[k];
    std::uintptr_t expected = kFree;
    if (!slot.begin.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
    slot.cut.store(false, std::memory_order_relaxed);
    slot.end.store(reinterpret_cast<std::uintptr_t>(area) + span, std::memory_order_release);
    slot.begin.store(reinterpret_cast<std::uintptr_t>(area), std::memory_order_release);
    return k;
  }
  return -1;
}

bool MappingCut(int slot) { return slot >= 0 && slots[slot].cut.load(std::memory_order_acquire); }

void UnguardMapping(int slot) {
  if (slot < 0) return;
  slots[slot].end.store(0, std::memory_order_release);
  slots[slot].begin.store(kFree, std::memory_order_release);
}

}  // namespace tarnwick::posix
