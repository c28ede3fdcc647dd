// The pool of content buffers: a buffer given back serves the next file of a
// size it holds, from any thread, and a moved buffer is given back once.
#include <gtest/gtest.h>

#include <thread>

#include "platform/byte_buffer.h"

namespace tarnwick::testing {
namespace {

// Sizes of about 7 MB, which no other test's files reach, so that what the
// pool holds from them does not matter.
TEST(ByteBuffer, FreedBuffersServeTheNextFile) {
  constexpr std::size_t kSize = 7000000;
  const std::uint8_t* first = nullptr;
  {
    ByteBuffer a(kSize);
    ASSERT_NE(a.data(), nullptr);
    EXPECT_EQ(a.size(), kSize);
    first = a.data();
  }
  // Slightly larger still fits the rounded capacity; given back from another thread.
  ByteBuffer b(kSize + 100);
  EXPECT_EQ(b.data(), first);
  std::thread([moved = std::move(b)]() mutable { moved.Release(); }).join();
  EXPECT_EQ(b.data(), nullptr);
  ByteBuffer c(kSize - 1000);
  EXPECT_EQ(c.data(), first);

  ByteBuffer d = std::move(c);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(d.data(), first);
  d = ByteBuffer(0);
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.data(), nullptr);
  EXPECT_EQ(ByteBuffer(kSize).data(), first) << "given back by the assignment";
}

TEST(ByteBuffer, VeryLargeBuffersAreNotKept) {
  const std::uint8_t* large = nullptr;
  {
    ByteBuffer a(64u << 20);
    large = a.data();
    a.data()[0] = 1;
  }
  ByteBuffer small(16);
  EXPECT_NE(small.data(), large);
}

}  // namespace
}  // namespace tarnwick::testing
