// tarnwick detect: the charset kind Tarnwick decides on for each file.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "detect/decide.h"
#include "host/posix/charset_hints.h"
#include "host/posix/commands.h"
#include "host/posix/file_bytes.h"
#include "platform/utf.h"

namespace tarnwick {

const char kDetectSynopsis[] = "[--verbose] [-E NAME | -E GLOB=NAME]... FILE...";
const char kDetectHelp[] =
    "detect prints \"FILE: KIND\" for each FILE (- for standard input), KIND being the\n"
    "charset kind Tarnwick decides on (KC_SJIS, KC_EUC, KC_UTF8N, ...), with the\n"
    "charset hints grep and apply take.\n"
    "  -E, --encoding=NAME    read every file as charset NAME; GLOB=NAME only the\n"
    "                         files GLOB matches (repeatable)\n"
    "  -v, --verbose          also show the three opinions behind the kind and\n"
    "                         what decided: the hint and where it was written, the\n"
    "                         signature, or the opinions (\"by: ...\")\n";

namespace {

constexpr OptionSpec kOptions[] = {{"verbose", 'v', false}, {"encoding", 'E', true}};
// Offsets in a file are 32-bit, as the plug-in's are.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

}  // namespace

ExitStatus RunDetect(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, kOptions, parsed))) return *end;
  bool verbose = false;
  CharsetHints hints;
  for (const auto& [name, value] : parsed.options) {
    verbose |= name == "verbose";
    std::string problem;
    if (name == "encoding" && !hints.AddOption(value, problem)) return UsageError(problem);
  }
  hints.SetVerbose(verbose);
  if (parsed.operands.empty()) return UsageError("missing FILE operand");

  ExitStatus status = ExitStatus::Done;
  FileBytes content;
  for (const std::string& file : parsed.operands) {
    switch (content.Load(file, kLargestFile)) {
      case LoadResult::Loaded:
        break;
      case LoadResult::Failed:
        std::cerr << "tarnwick: cannot read " << file << ": " << std::strerror(errno) << "\n";
        status = ExitStatus::NotAll;
        continue;
      case LoadResult::TooLarge:
        std::cerr << "tarnwick: " << file << " is too large (4 GiB or more)\n";
        status = ExitStatus::NotAll;
        continue;
    }
    // Standard input has no path for the files' hints; only the options count.
    hints.ReadFiles(file != "-");
    const std::optional<KindHint> hint = hints.HintFor(file);
    const Opinions o = DecideKind(content.data(), static_cast<std::uint32_t>(content.size()), nullptr, verbose,
                                  hint ? &*hint : nullptr);
    std::cout << file << ": " << ToUtf8(KanjiCodeName(o.kind));
    if (o.nulBytes) std::cout << " (binary: NUL bytes)";
    if (verbose) {
      std::cout << " U=" << ToUtf8(KanjiCodeName(o.unicode)) << " L=" << ToUtf8(KanjiCodeName(o.legacy))
                << " nkf=" << (*o.guessName ? std::string(o.guessName) : std::string("\"\"")) << " by: ";
      switch (o.decidedBy) {
        case DecidedBy::EmptyFile: std::cout << "an empty file"; break;
        case DecidedBy::Hint: std::cout << hint->origin; break;
        case DecidedBy::Signature: std::cout << "its signature"; break;
        case DecidedBy::Detectors: std::cout << "the opinions"; break;
      }
      if (hint && o.hint != HintVerdict::Taken)
        std::cout << " (" << hint->origin << " passed over: " << HintVerdictText(o.hint) << ")";
    }
    std::cout << "\n";
  }
  return status;
}

}  // namespace tarnwick
