// The subcommands of `tarnwick`; main.cpp lists them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "host/posix/command_line.h"

namespace tarnwick {

ExitStatus RunApply(const std::vector<std::string>& args);
extern const char kApplySynopsis[];
extern const char* const kApplyHelp;  // an English id

ExitStatus RunDetect(const std::vector<std::string>& args);
extern const char kDetectSynopsis[];
extern const char* const kDetectHelp;  // an English id

// grep's status keeps grep's meaning: Done when a line was selected, NotAll
// when none was, Usage for any error.
ExitStatus RunGrep(const std::vector<std::string>& args);
extern const char kGrepSynopsis[];
extern const char* const kGrepHelp;  // an English id
// grep's options, which edit takes too.
std::span<const OptionSpec> GrepOptions();

// Exit status: that of the apply (Done when nothing changed).
ExitStatus RunEdit(const std::vector<std::string>& args);
extern const char kEditSynopsis[];
extern const char* const kEditHelp;  // an English id

// Exit status: that of the run (NotAll when nothing matched, or some line
// was not replaced; Usage for usage errors, nothing written).
ExitStatus RunReplace(const std::vector<std::string>& args);
extern const char kReplaceSynopsis[];
extern const char* const kReplaceHelp;  // an English id

// Exit status: Done every file restored, NotAll some refused, Usage for usage
// and journal errors (nothing restored).
ExitStatus RunUndo(const std::vector<std::string>& args);
extern const char kUndoSynopsis[];
extern const char* const kUndoHelp;  // an English id

}  // namespace tarnwick
