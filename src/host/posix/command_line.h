// The command line of `tarnwick`, the GNU way: each subcommand's options
// parsed by getopt_long (--name VALUE and --name=VALUE, unique
// abbreviations, options among the operands, "--" ends them), a usage
// error as one line and a hint, and the help assembled from the commands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class [[nodiscard]] ExitStatus : int {
  Done = 0,    // every line replaced, every file read
  NotAll = 1,  // some were not, or the run was cancelled
  Usage = 2,   // a usage or setup error: nothing was written
};

struct OptionSpec {
  const char* name;      // the long name, without "--"
  char shortName;        // 0 for none
  bool takesValue;
};

struct ParsedOptions {
  // Each option given, by its long name, in the order given.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
};

enum class [[nodiscard]] ParseResult { Parsed, ShowedHelp, ShowedVersion, UsageError };

// Parses a subcommand's arguments. --help and --version are understood by
// every command (they print and give ShowedHelp/ShowedVersion); a usage
// error has been reported when it gives UsageError.
ParseResult ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs,
                         ParsedOptions& parsed);

// The exit status of a command that ends at its arguments: Done after
// --help or --version, Usage after a usage error; nothing when the command
// goes on (Parsed).
std::optional<ExitStatus> EndsAtArguments(ParseResult result);

// "tarnwick: <problem>" and the hint to --help, on standard error.
ExitStatus UsageError(std::string_view problem);

// One subcommand: its name, what it runs and its part of --help.
struct Command {
  std::string_view name;
  ExitStatus (*run)(const std::vector<std::string>& args);
  std::string_view synopsis;  // after "tarnwick NAME "
  std::string_view help;      // its paragraph and its options
};

// The commands main dispatches to, in the order --help lists them.
std::span<const Command> Commands();

void PrintHelp();
void PrintVersion();

}  // namespace tarnwick
