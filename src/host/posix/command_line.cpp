// Option parsing, usage errors, --help and --version.
#include "host/posix/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <iostream>

#include "host/posix/messages.h"

namespace tarnwick {
namespace {

// Turns a subcommand's arguments into options and operands, and prints the usage errors and help
// texts around that. ParseOptions builds getopt_long's tables from a command's OptionSpec list,
// fills a ParsedOptions and answers with a ParseResult, which EndsAtArguments maps to an exit
// status or to "go on". The help printers draw on the Commands() table, so a command's name,
// synopsis and help come from its entry there. The state shared is g_commandForHelp:
// SetCommandForHelp has to run before ParseOptions for --help to show one command's help instead
// of the whole.
constexpr char kProgram[] = "tarnwick";
// Codes for options without a short letter start above any character value, so getopt_long's
// answer tells them from letters such as 'h'. Specs count up from kFirstSpecCode by their index:
// the third spec, if it has no letter, is 0x202.
constexpr int kHelpCode = 0x100;
constexpr int kVersionCode = 0x101;
constexpr int kFirstSpecCode = 0x200;

// Not owned: the command set here must live until help is printed. Null means the whole help.
const Command* g_commandForHelp = nullptr;

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a
// to b: the distance "did you mean" measures by.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance from the first i characters of a to the first j of b, so the last cell
  // is the answer. The extra row and column stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping a character of a, adding one of b, or pairing the two, which is
      // free when they are equal. "aply" to "apply" costs 1, the added p.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours counts as one edit, not two: for "gerp" and "grep", d[3][3] becomes
      // d[1][1] + 1 = 1. The bounds come first because the test looks two characters back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

constexpr const char* kHelpHead = N_(
    "Tarnwick writes edited grep results back into the files they came from, keeping\n"
    "each file's charset (CP932, EUC-JP, ISO-2022-JP, UTF-8, UTF-16, UTF-7), its\n"
    "byte-order mark and every line's own line end.\n");

constexpr const char* kHelpTail = N_(
    "Common options:\n"
    "  -h, --help             display this help and exit ('tarnwick COMMAND --help':\n"
    "                         that command's alone)\n"
    "  -V, --version          output version information and exit\n"
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE; \"--\" ends the options.\n"
    "Messages are in English, or in Japanese under a ja_* locale (LC_ALL,\n"
    "LC_MESSAGES or LANG), where those marked {mark} read as the Hidemaru plug-in\n"
    "writes them; each is followed by the path or the grep line it is about.\n"
    "\n"
    "Exit status: 0 if every line was replaced (detect: every file was read; undo:\n"
    "every file was restored), 1 if some were not or the run was cancelled, 2 for a\n"
    "usage, setup or journal error (nothing was written). grep keeps grep's own: 0\n"
    "if a line was selected, 1 if none was, 2 for an error.\n");

// A text of the help in the user's language, from its English id.
std::string Said(std::string_view english) { return Tr(std::string(english).c_str()); }

}  // namespace

// Lets a command leave early in one line: a value is the status to return at once, and nullopt
// means the options were parsed and the work can start.
std::optional<ExitStatus> EndsAtArguments(ParseResult result) {
  switch (result) {
    case ParseResult::Parsed: return std::nullopt;
    case ParseResult::ShowedHelp:
    case ParseResult::ShowedVersion: return ExitStatus::Done;
    case ParseResult::UsageError: return ExitStatus::Usage;
  }
  return ExitStatus::Usage;  // not reached: every result is named above
}

// Returns the status as well as printing, so that a caller can write "return UsageError(...)".
ExitStatus UsageError(std::string_view problem) {
  std::cerr << kProgram << ": " << problem << "\n"
            << Tr("Try 'tarnwick --help' for more information.") << "\n";
  return ExitStatus::Usage;
}

ParseResult ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs,
                         ParsedOptions& parsed) {
  std::vector<option> longOptions;
  std::string shortOptions = "hV";
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const OptionSpec& spec = specs[i];
    // This code must be computed exactly as in the lookup after getopt_long, or an option given
    // would not be found among the specs.
    const int code = spec.shortName ? spec.shortName : kFirstSpecCode + static_cast<int>(i);
    const int has = !spec.takesValue ? no_argument : spec.valueOptional ? optional_argument : required_argument;
    // The table keeps the pointer to the name, not a copy, so the specs must outlive the scan.
    longOptions.push_back({spec.name, has, nullptr, code});
    if (spec.shortName) {
      shortOptions += spec.shortName;
      // In getopt's short option string one colon demands a value and two make it optional.
      if (spec.takesValue) shortOptions += spec.valueOptional ? "::" : ":";
    }
  }
  longOptions.push_back({"help", no_argument, nullptr, kHelpCode});
  longOptions.push_back({"version", no_argument, nullptr, kVersionCode});
  // getopt_long finds the end of the table by this all-zero entry.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // getopt reports its errors itself, one line each, under argv[0].
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(kProgram);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only once storage is complete: a string added later could move the
  // others and leave argv dangling.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  // getopt keeps its place in globals between calls. Zero, unlike 1, also makes glibc reset its
  // hidden state, so an earlier parse in the same process cannot leak into this one.
  optind = 0;  // a fresh scan
  opterr = 1;
  for (;;) {
    const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    // Help and version act as soon as they are met: a bad option before --help is a usage error,
    // one after it is never looked at.
    if (code == 'h' || code == kHelpCode) {
      PrintHelp();
      return ParseResult::ShowedHelp;
    }
    if (code == kVersionCode || code == 'V') {
      PrintVersion();
      return ParseResult::ShowedVersion;
    }
    // getopt has already printed what was wrong, since opterr is set; only the hint is added.
    if (code == '?' || code == ':') {
      std::cerr << Tr("Try 'tarnwick --help' for more information.") << "\n";
      return ParseResult::UsageError;
    }
    const OptionSpec* spec = nullptr;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (code == (specs[i].shortName ? specs[i].shortName : kFirstSpecCode + static_cast<int>(i))) {
        spec = &specs[i];
      }
    }
    // Options are recorded under the long name even when the letter was typed, so callers compare
    // one spelling. A repeated option is kept each time, and one without a value gets the empty
    // text.
    if (spec) parsed.options.emplace_back(spec->name, optarg && spec->takesValue ? optarg : "");
  }
  // Whatever the scan left from optind on is an operand, including words after "--" that look like
  // options.
  for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  return ParseResult::Parsed;
}

void SetCommandForHelp(const Command* command) { g_commandForHelp = command; }

void PrintHelp() {
  if (g_commandForHelp) {
    PrintCommandHelp(*g_commandForHelp);
    return;
  }
  std::cout << Tr("Usage:");
  // The first usage line follows "Usage:" directly; the later ones start with the "or:" lead
  // instead.
  std::string lead = " ";
  for (const Command& command : Commands()) {
    std::cout << lead << kProgram << " " << command.name << " " << command.synopsis << "\n";
    lead = Tr("  or:  ");
  }
  std::cout << lead << kProgram << " help [COMMAND]\n";
  std::cout << lead << kProgram << " --help | --version\n" << Said(kHelpHead);
  for (const Command& command : Commands()) std::cout << "\n" << Said(command.help);
  std::cout << "\n" << Tr(kHelpTail, {{"mark", "\xE2\x97\x86"}});
}

void PrintCommandHelp(const Command& command) {
  std::cout << Tr("Usage:") << " " << kProgram << " " << command.name << " " << command.synopsis << "\n"
            << Said(command.summary) << "\n\n"
            << Said(command.help);
  // edit searches as grep does: grep's option lines are edit's too.
  if (command.name == "edit") {
    for (const Command& grep : Commands()) {
      if (grep.name != "grep") continue;
      std::cout << Tr("grep's options, which edit takes too:") << "\n";
      bool options = false;
      // Kept in a variable because the line views below point into it.
      const std::string help = Said(grep.help);
      for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string_view line = std::string_view(help).substr(at, end - at + 1);
        // Skips grep's opening paragraph: printing starts at the first line that begins with an
        // option. From there the indented lines pass, which keeps the continuation lines of each
        // description.
        options = options || line.starts_with("  -");
        if (options && line.starts_with(" ")) std::cout << line;
      }
    }
  }
  std::cout << "\n"
            << Tr("  -h, --help             display this help and exit\n"
                  "  -V, --version          output version information and exit\n"
                  "\n"
                  "The whole help, with the exit status: 'tarnwick --help'.\n");
}

void PrintCommandList(std::ostream& out) {
  out << Tr("Usage:") << " " << kProgram << " COMMAND [OPTION]... [ARGUMENT]...\n"
      << Said(kHelpHead) << "\n" << Tr("Commands:") << "\n";
  for (const Command& command : Commands()) {
    std::string name(command.name);
    // Pads the names to nine columns, with at least two spaces after each: "edit" gets five and
    // "replace" two. A longer name pushes its summary to the right.
    name.resize(std::max<std::size_t>(name.size() + 2, 9), ' ');
    out << "  " << name << Said(command.summary) << "\n";
  }
  out << "\n" << Tr("A command's options: 'tarnwick help COMMAND' or 'tarnwick COMMAND --help'; all: 'tarnwick --help'.")
      << "\n";
}

// Gives null when nothing is near enough. The distance allowed is half the typed length, at most
// 2: one letter must begin a name, two or three letters may be one edit off, four or more two. An
// empty name matches nothing.
const Command* NearestCommand(std::string_view typed) {
  const Command* best = nullptr;
  std::size_t bestDistance = 0;
  for (const Command& command : Commands()) {
    // A start of a name is that name ("tarnwick ap"), as with options.
    const std::size_t distance =
        !typed.empty() && command.name.starts_with(typed) ? 0 : EditDistance(typed, command.name);
    // Strictly less, so of equally near commands the first in the list wins.
    if (!best || distance < bestDistance) best = &command, bestDistance = distance;
  }
  // Two edits of a name of four to six letters: further is another word.
  return best && bestDistance <= std::min<std::size_t>(2, typed.size() / 2) ? best : nullptr;
}

void PrintVersion() {
  std::cout << kProgram << " " << TARNWICK_VERSION << "\n"
            << "Copyright (C) 2026 the Tarnwick developers.\n"
            << Tr("License MIT: see the LICENSE file that came with it.") << "\n";
}

}  // namespace tarnwick
