// The end of a run: the last document saved (unless cancelled), the summary
// box, the log file written when the user asks for it, the log released.
#pragma once

#include "job/replace_job.h"

namespace tarnwick {

void FinishReplaceJob(ReplaceJob& job);

}  // namespace tarnwick
