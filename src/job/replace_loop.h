// The worker's side of a run: every grep-result line handed to the line
// handler in order, with the counters, the progress bar and the cancel check.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "job/replace_job.h"

namespace tarnwick {

// Splits text at CR and LF (runs of them count as one) and handles each line.
std::uint32_t RunReplaceLoop(ReplaceJob& job, std::u16string_view text);
// The worker thread's body: the loop, the final report, then the display is
// closed. A job that no successful Setup prepared shows an error box and
// runs nothing.
void ReplaceWorker(ReplaceJob& job, std::u16string_view text);
// The same for another loop over the job: a failure it cannot make a file's
// own stops the run as a cancel, then the final report.
void RunJobWorker(ReplaceJob& job, const std::function<void()>& loop);

}  // namespace tarnwick
