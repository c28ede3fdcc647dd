// Work cut into stretches, run side by side: the stretches after the first
// on threads of their own, the first on the calling thread. Where no thread
// can be had (too little memory for its stack), a stretch is done on the
// calling thread instead, so the work is always done, only slower.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

// Calls work(k) once for every k below count and returns when all are done.
template <typename Work>
void RunStretches(std::size_t count, Work&& work) {
  std::vector<std::thread> workers;
  for (std::size_t k = 1; k < count; ++k) {
    try {
      workers.emplace_back([&work, k] { work(k); });
    } catch (const std::system_error&) {
      work(k);
    }
  }
  if (count > 0) work(std::size_t{0});
  for (auto& w : workers) w.join();
}

}  // namespace tarnwick
