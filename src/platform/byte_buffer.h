// Buffers for whole file contents. A run reads and frees a file's worth of
// memory for every file it opens, on several threads; memory handed back to
// the system and taken again is faulted in page by page each time, which
// costs more than reading the file. Freed buffers wait in a small pool for
// the next file instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnwick {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // At least size bytes, their content undefined.
  explicit ByteBuffer(std::size_t size);
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Back to the pool (or to the system) now; the buffer is empty after.
  void Release();

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarnwick
