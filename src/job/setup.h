// Preparing a run: reset the job, start the clock, a fresh message log, the
// old log file removed, the base directory checked, the library loaded.
#pragma once

#include "job/replace_job.h"

namespace tarnwick {

// Whether a Replace may follow; a failure has been shown or logged.
enum class [[nodiscard]] SetupResult { Ready, Failed };

// base is null when the caller gave none.
SetupResult SetupJob(ReplaceJob& job, const char16_t* base);

}  // namespace tarnwick
