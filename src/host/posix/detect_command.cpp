// tarnwick detect: the charset kind Tarnwick decides on for each file.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "detect/decide.h"
#include "host/posix/commands.h"
#include "host/posix/file_bytes.h"
#include "platform/utf.h"

namespace tarnwick {

// Loads each operand in turn, has DecideKind settle its charset kind and prints one line for it. A
// file that cannot be read or is too large is named on standard error and lowers the status to
// NotAll, while the loop goes on with the next operand. One FileBytes serves all operands, so each
// Load drops the bytes of the file before it.
const char kDetectSynopsis[] = "[--verbose] FILE...";
const char kDetectHelp[] =
    "detect prints \"FILE: KIND\" for each FILE (- for standard input), KIND being the\n"
    "charset kind Tarnwick decides on (KC_SJIS, KC_EUC, KC_UTF8N, ...).\n"
    "  -v, --verbose          also show the three opinions behind the kind\n";

namespace {

constexpr OptionSpec kOptions[] = {{"verbose", 'v', false}};
// Offsets in a file are 32-bit, as the plug-in's are.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

}  // namespace

ExitStatus RunDetect(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, kOptions, parsed))) return *end;
  bool verbose = false;
  for (const auto& option : parsed.options) verbose |= option.first == "verbose";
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
        // This continues the for loop, not the switch, so nothing is decided or printed for this
        // file.
        continue;
      case LoadResult::TooLarge:
        std::cerr << "tarnwick: " << file << " is too large (4 GiB or more)\n";
        status = ExitStatus::NotAll;
        continue;
    }
    // The cast loses no bits, because Load has refused any file above kLargestFile, the largest
    // 32-bit value.
    const Opinions o = DecideKind(content.data(), static_cast<std::uint32_t>(content.size()), nullptr, verbose);
    std::cout << file << ": " << ToUtf8(KanjiCodeName(o.kind));
    if (o.nulBytes) std::cout << " (binary: NUL bytes)";
    if (verbose) {
      // An empty guess is written as two quotes, so that nkf= is not left without a value.
      std::cout << " U=" << ToUtf8(KanjiCodeName(o.unicode)) << " L=" << ToUtf8(KanjiCodeName(o.legacy))
                << " nkf=" << (*o.guessName ? std::string(o.guessName) : std::string("\"\""));
    }
    std::cout << "\n";
  }
  return status;
}

}  // namespace tarnwick
