// Guarded mappings: a file cut under one reads as zeros past its new end and
// says so, leaving the pages before the cut and every other mapping alone;
// a SIGBUS anywhere else still ends the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/mapping_guard.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

// A file of three pages of 'x', mapped for reading.
struct MappedFile {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::string path;
  volatile const char* bytes = nullptr;
  explicit MappedFile(const std::string& at) : path(at) {
    WriteBytes(path, std::string(3 * page, 'x'));
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* area = mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (area != MAP_FAILED) bytes = static_cast<const char*>(area);
  }
  ~MappedFile() {
    if (bytes) munmap(const_cast<char*>(bytes), 3 * page);
  }
  void* area() const { return const_cast<char*>(bytes); }
};

TEST(MappingGuard, ACutFileReadsAsZerosPastItsEndAndSaysSo) {
  TempDir dir;
  MappedFile cut(dir / "cut"), whole(dir / "whole");
  ASSERT_TRUE(cut.bytes && whole.bytes);
  const int cutSlot = posix::GuardMapping(cut.area(), 3 * cut.page);
  const int wholeSlot = posix::GuardMapping(whole.area(), 3 * whole.page);
  ASSERT_GE(cutSlot, 0);
  ASSERT_GE(wholeSlot, 0);
  EXPECT_NE(cutSlot, wholeSlot);
  EXPECT_EQ(cut.bytes[2 * cut.page], 'x');
  EXPECT_FALSE(posix::MappingCut(cutSlot));

  ASSERT_EQ(truncate(cut.path.c_str(), static_cast<off_t>(cut.page)), 0);
  EXPECT_EQ(cut.bytes[2 * cut.page + 7], '\0');
  EXPECT_EQ(cut.bytes[cut.page + 1], '\0');  // a second fault, before the first
  EXPECT_EQ(cut.bytes[cut.page - 1], 'x');
  EXPECT_TRUE(posix::MappingCut(cutSlot));
  EXPECT_EQ(whole.bytes[2 * whole.page], 'x');
  EXPECT_FALSE(posix::MappingCut(wholeSlot));

  // The slot serves the next mapping afresh.
  posix::UnguardMapping(cutSlot);
  posix::UnguardMapping(wholeSlot);
  MappedFile next(dir / "next");
  const int nextSlot = posix::GuardMapping(next.area(), 3 * next.page);
  EXPECT_FALSE(posix::MappingCut(nextSlot));
  posix::UnguardMapping(nextSlot);
}

// Under a sanitizer its own handler, the one there was before, reports the
// fault and exits, or aborts where it is told to abort on an error.
bool EndedByTheFault(int status) {
  bool sanitized = false;
#if defined(__SANITIZE_ADDRESS__)
  sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  sanitized = true;
#endif
#endif
  if (sanitized)
    return (WIFEXITED(status) && WEXITSTATUS(status) != 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}

// Guards one mapping and reads past the end of another, cut file.
void ReadPastAnUnguardedCut(const TempDir& dir) {
  MappedFile guarded(dir / "guarded");
  MappedFile other(dir / "other");
  if (posix::GuardMapping(guarded.area(), 3 * guarded.page) < 0) std::_Exit(3);
  if (truncate(other.path.c_str(), 0) != 0) std::_Exit(4);
  (void)other.bytes[2 * other.page];
  std::_Exit(0);
}

TEST(MappingGuardDeathTest, AFaultOutsideEveryGuardedMappingStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(ReadPastAnUnguardedCut(dir), EndedByTheFault, "");
}

}  // namespace
}  // namespace tarnwick::testing
