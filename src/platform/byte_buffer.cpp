// Content buffers and the pool of freed ones: a new buffer takes the
// smallest kept one that fits, a freed one waits for the next file unless
// it is too large or a larger one holds its place.
#include "platform/byte_buffer.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

// A few buffers of up to a few megabytes are kept: enough for the documents
// a run holds at once, little memory besides.
constexpr std::size_t kKeptBuffers = 16;
constexpr std::size_t kLargestKept = 8u << 20;
// Capacities are rounded up so that a slightly larger file reuses a buffer.
constexpr std::size_t kGranule = 64u << 10;

struct Kept {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity;
};

struct Pool {
  std::mutex mutex;
  std::vector<Kept> kept;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: buffers may go back to it at exit
  return *pool;
}

}  // namespace

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // The smallest kept buffer that is large enough.
    auto best = pool.kept.end();
    for (auto it = pool.kept.begin(); it != pool.kept.end(); ++it)
      if (it->capacity >= size && (best == pool.kept.end() || it->capacity < best->capacity)) best = it;
    if (best != pool.kept.end()) {
      data_ = std::move(best->data);
      capacity_ = best->capacity;
      pool.kept.erase(best);
      return;
    }
  }
  capacity_ = (size + kGranule - 1) / kGranule * kGranule;
  data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
}

ByteBuffer::~ByteBuffer() { Release(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::Release() {
  if (data_ && capacity_ <= kLargestKept) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.kept.size() >= kKeptBuffers) {
      // The smallest goes: larger ones serve more files.
      auto smallest = std::min_element(pool.kept.begin(), pool.kept.end(),
                                       [](const Kept& a, const Kept& b) { return a.capacity < b.capacity; });
      if (smallest->capacity < capacity_) *smallest = Kept{std::move(data_), capacity_};
    } else {
      pool.kept.push_back(Kept{std::move(data_), capacity_});
    }
  }
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tarnwick
