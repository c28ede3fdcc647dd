// Preparing a run: reset the job, start the clock, a fresh message log, the
// old log file removed, the base directory checked, the library loaded.
#pragma once

#include <cstdint>

#include "job/replace_job.h"

namespace tarnwick {

inline constexpr int kSetupFailed = 1359;

// base is null when the caller gave none. Gives 0 or 1359.
int SetupJob(ReplaceJob& job, std::uintptr_t ownerWindow, const char16_t* base);

}  // namespace tarnwick
