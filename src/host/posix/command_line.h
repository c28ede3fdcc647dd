// The command line of `tarnwick`, the GNU way: each subcommand's options
// parsed by getopt_long (--name VALUE and --name=VALUE, unique
// abbreviations, options among the operands, "--" ends them), a usage
// error as one line and a hint, and the help assembled from the commands.
#pragma once

#include <iosfwd>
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
  NoEditor = 127,  // edit: the editor could not be found (the shell's "not found")
};

struct OptionSpec {
  const char* name;      // the long name, without "--"
  char shortName;        // 0 for none
  bool takesValue;
  // The value may be left out (--color as well as --color=WHEN; never a
  // separate word); it is then the empty text.
  bool valueOptional = false;
};

struct ParsedOptions {
  // Each option given, by its long name, in the order given.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
};

enum class [[nodiscard]] ParseResult { Parsed, ShowedHelp, ShowedVersion, UsageError };

// Parses a subcommand's arguments. -h/--help and -V/--version are
// understood by every command (they print and give ShowedHelp/ShowedVersion:
// the help of the command being run, see SetCommandForHelp); a usage error
// has been reported when it gives UsageError.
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
  std::string_view summary;   // one line, for the list of commands
};

// The commands main dispatches to, in the order --help lists them.
std::span<const Command> Commands();

// The command whose options are being parsed: --help shows its help alone
// (none: the whole help).
void SetCommandForHelp(const Command* command);

void PrintHelp();                         // the whole help, or the command's
void PrintCommandHelp(const Command& command);
// The commands, one line each (`tarnwick` alone, `tarnwick help`).
void PrintCommandList(std::ostream& out);
void PrintVersion();
// The command nearest to a mistyped name, or none.
const Command* NearestCommand(std::string_view typed);

}  // namespace tarnwick
