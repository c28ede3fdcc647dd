// Splicing ahead: once the job opens a document, the new bytes of the lines
// the plan gives it next are worked out on a few threads at once, each line
// from its bytes as they stand then; the job takes each line's result in its
// turn only while the line still holds those bytes (see
// TextFile::HoldPrepared), so that a run gives what it gives without them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/text_file.h"
#include "job/job_loop.h"

namespace tarnwick {

// Threads that take the items of one piece of work at a time, the caller's
// thread among them.
class WorkerPool {
 public:
  // threads: beside the caller's; fewer when no more can be had.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // work(worker, item) for each item below `items`, on every worker (a
  // number up to the threads asked for, 0 being the caller's); returns
  // once all are done. `work` must not throw.
  void Run(std::size_t items, const std::function<void(std::size_t worker, std::size_t item)>& work);

 private:
  void Start();
  void Take(std::unique_lock<std::mutex>& lock, std::size_t worker);
  void Serve(std::size_t worker);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t, std::size_t)>* work_ = nullptr;
  std::size_t items_ = 0, next_ = 0, chunk_ = 1, busy_ = 0;
  std::size_t round_ = 0;  // which Run the threads were last woken for
  bool stop_ = false;
  const std::size_t wanted_;  // threads to start
  bool started_ = false;
  std::vector<std::thread> threads_;
};

class SpliceAhead {
 public:
  explicit SpliceAhead(std::size_t threads);
  ~SpliceAhead();
  SpliceAhead(const SpliceAhead&) = delete;
  SpliceAhead& operator=(const SpliceAhead&) = delete;

  // The document the job has just opened, at plan line `at`: the lines to
  // replace that the plan gives it from there on, until a line names
  // another file, are worked out and held by the document.
  void Prepare(TextFile& doc, const std::vector<PlannedLine>& plan, std::size_t at);
  // The text of plan line `at`, kept as UTF-8, as the last Prepare decoded
  // it; false when it has none (the job decodes it itself). Asked for in
  // plan order.
  bool TakeText(std::size_t at, std::u16string& text);

 private:
  // A worker's own converters and encoder, for one kind at a time.
  struct Tools;
  WorkerPool pool_;
  std::vector<std::unique_ptr<Tools>> tools_;
  // The decoded texts of the last document's lines, by plan line, in order.
  std::vector<std::pair<std::size_t, std::u16string>> texts_;
  std::size_t nextText_ = 0;
};

}  // namespace tarnwick
