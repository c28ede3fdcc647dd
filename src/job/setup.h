// Preparing a run: reset the job, start the clock, a fresh message log, the
// old log file removed, the base directory checked, the library loaded.
#pragma once

#include "job/replace_job.h"

namespace tarnwick {

// What Setup gives; a failure keeps the value of the Windows error code
// (ERROR_INTERNAL_ERROR) it has always been given.
enum class SetupResult { Ready = 0, Failed = 1359 };

// base is null when the caller gave none.
SetupResult SetupJob(ReplaceJob& job, const char16_t* base);

}  // namespace tarnwick
