// `tarnwick grep`: the search whose results `tarnwick apply` takes.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// args: what follows "grep" on the command line. Gives the exit status:
// 0 something matched, 1 nothing did, 2 an error (a usage error included).
int RunGrepCommand(const std::vector<std::string>& args);

}  // namespace tarnwick
