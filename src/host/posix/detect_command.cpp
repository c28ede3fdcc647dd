// tarnwick detect: the charset kind Tarnwick decides on for each file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "detect/decide.h"
#include "host/posix/charset_hints.h"
#include "host/posix/commands.h"
#include "host/posix/file_bytes.h"
#include "search/walk.h"
#include "host/posix/messages.h"
#include "platform/utf.h"

namespace tarnwick {

// Reports for each file the charset kind decided on and the line ends found. RunDetect parses the
// options into charset hints, expands all operands through FilesOf, then loads, decides and prints
// file by file. A file that fails does not stop the run: it gets a message on standard error and
// turns the final status to NotAll, which nothing sets back to Done. Each result line is built
// aside and printed last, after the check that the file was not cut meanwhile.
const char kDetectSynopsis[] = "[--verbose] [-E NAME | -E GLOB=NAME]... FILE...";
const char* const kDetectHelp = N_(
    "detect prints \"FILE: KIND  NAME, LINE ENDS\" for each FILE (- for standard\n"
    "input; a folder is walked as grep walks it): KIND is the charset kind Tarnwick\n"
    "decides on (KC_SJIS, KC_UTF8, ...), with the charset hints grep and apply take,\n"
    "NAME the charset as people know it (Shift_JIS (CP932), UTF-8 with signature,\n"
    "...), LINE ENDS the file's (CR LF, LF, CR, mixed with the count of each, or no\n"
    "line end).\n"
    "  -E, --encoding=NAME    read every file as charset NAME; GLOB=NAME only the\n"
    "                         files GLOB matches (repeatable)\n"
    "  -v, --verbose          also show the three opinions behind the kind and\n"
    "                         what decided: the hint and where it was written, the\n"
    "                         signature, or the opinions (\"by: ...\")\n");

namespace {

constexpr OptionSpec kOptions[] = {{"verbose", 'v', false}, {"encoding", 'E', true}};

// The file's line ends, counted in its code units (two bytes in UTF-16).
std::string LineEnds(const std::uint8_t* data, std::size_t size, KanjiCode kind) {
  // UTF-16 has to be counted by unit, since a byte of value 0x0A can be half of another character:
  // U+0A41 is 41 0A in little-endian order.
  const bool utf16 = IsUtf16Kind(kind), bigEndian = kind == KC_UTF16BE || kind == KC_UTF16BE_NOBOM;
  const std::size_t width = utf16 ? 2 : 1;
  auto unit = [&](std::size_t i) -> unsigned {
    if (!utf16) return data[i];
    return bigEndian ? (data[i] << 8 | data[i + 1]) : (data[i] | data[i + 1] << 8);
  };
  std::size_t crlf = 0, lf = 0, cr = 0;
  // The division drops an odd last byte, so 7 bytes of UTF-16 are 3 units and unit() never reads
  // past the end.
  const std::size_t units = size / width;
  for (std::size_t k = 0; k < units; ++k) {
    const unsigned c = unit(k * width);
    if (c == '\n') {
      ++lf;
    } else if (c == '\r') {
      // A CR followed by LF is one line end, and the extra step keeps that LF from being counted
      // again. A CR as the very last unit counts as a lone CR.
      if (k + 1 < units && unit((k + 1) * width) == '\n') ++crlf, ++k;
      else ++cr;
    }
  }
  const int kinds = (crlf > 0) + (lf > 0) + (cr > 0);
  if (kinds == 0) return "no line end";
  if (kinds == 1) return crlf ? "CR LF" : lf ? "LF" : "CR";
  std::string mixed = "mixed:";
  const char* sep = " ";
  // Only the kinds that occur are listed: "a\r\nb\n" gives "mixed: 1 CR LF, 1 LF".
  for (const auto& [count, name] : {std::pair{crlf, "CR LF"}, std::pair{lf, "LF"}, std::pair{cr, "CR"}}) {
    if (!count) continue;
    mixed += sep + std::to_string(count) + " " + name;
    sep = ", ";
  }
  return mixed;
}

// The files an operand names: itself, or a folder's files as grep walks it.
std::vector<std::string> FilesOf(const std::string& operand, ExitStatus& status) {
  struct stat st {};
  // An operand that stat cannot reach is returned as it stands, so that loading it later reports
  // the error. stat follows links, so a link to a folder is walked too.
  if (operand == "-" || ::stat(operand.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {operand};
  const search::WalkResult walk = search::CollectFiles({operand}, search::WalkOptions{});
  std::cerr << walk.errors;
  // A walk that failed in part lowers the status, but the files it did find are still reported.
  if (walk.failed) status = ExitStatus::NotAll;
  return walk.files;
}
// Offsets in a file are 32-bit, as the plug-in's are.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

}  // namespace

ExitStatus RunDetect(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  if (const auto end = EndsAtArguments(ParseOptions(args, kOptions, parsed))) return *end;
  bool verbose = false;
  CharsetHints hints;
  for (const auto& [name, value] : parsed.options) {
    // Or-ed in, so that a later option does not clear the flag.
    verbose |= name == "verbose";
    std::string problem;
    // A bad charset hint ends the run before any file is opened.
    if (name == "encoding" && !hints.AddOption(value, problem)) return UsageError(problem);
  }
  hints.SetVerbose(verbose);
  if (parsed.operands.empty()) return UsageError(Tr("missing FILE operand"));

  ExitStatus status = ExitStatus::Done;
  FileBytes content;
  std::vector<std::string> files;
  for (const std::string& operand : parsed.operands) {
    // All operands are expanded before the first file is read, so a walk's errors come ahead of
    // the verdicts. Duplicates are not removed: a file named twice is reported twice.
    for (std::string& file : FilesOf(operand, status)) files.push_back(std::move(file));
  }
  for (const std::string& file : files) {
    // Inside this switch "break" goes on to the decision below, while "continue" moves to the next
    // file.
    switch (content.Load(file, kLargestFile)) {
      case LoadResult::Loaded:
        break;
      case LoadResult::Failed:
        std::cerr << "tarnwick: " << Tr("cannot read {path}: {reason}", {{"path", file}, {"reason", std::strerror(errno)}})
                  << "\n";
        status = ExitStatus::NotAll;
        continue;
      case LoadResult::TooLarge:
        std::cerr << "tarnwick: " << Tr("{path} is too large (4 GiB or more)", {{"path", file}}) << "\n";
        status = ExitStatus::NotAll;
        continue;
    }
    // Standard input has no path for the files' hints; only the options count.
    hints.ReadFiles(file != "-");
    const std::optional<KindHint> hint = hints.HintFor(file);
    // Load was given kLargestFile as its limit, the largest size this 32-bit cast can hold. The
    // hint is passed as a pointer into the local optional, or null when no hint applies to the
    // file.
    const Opinions o = DecideKind(content.data(), static_cast<std::uint32_t>(content.size()), nullptr, verbose,
                                  hint ? &*hint : nullptr);
    // The verdict is printed only once the file is known not to have been
    // cut while it was read: a cut reads as zeros, and a verdict on zeros.
    std::ostringstream line;
    line << file << ": " << ToUtf8(KanjiCodeName(o.kind));
    if (verbose) {
      // An empty guess is shown as a pair of quotes, so that the field does not look missing.
      line << " U=" << ToUtf8(KanjiCodeName(o.unicode)) << " L=" << ToUtf8(KanjiCodeName(o.legacy))
           << " nkf=" << (*o.guessName ? std::string(o.guessName) : std::string("\"\"")) << " by: ";
      switch (o.decidedBy) {
        case DecidedBy::EmptyFile: line << "an empty file"; break;
        case DecidedBy::Hint: line << hint->origin; break;
        case DecidedBy::Signature: line << "its signature"; break;
        case DecidedBy::Detectors: line << "the opinions"; break;
      }
      // A hint that was found but not followed is named with the reason, so the user can see why
      // it had no effect.
      if (hint && o.hint != HintVerdict::Taken)
        line << " (" << hint->origin << " passed over: " << HintVerdictText(o.hint) << ")";
    }
    line << "  " << KindName(o.kind);
    // Line ends are left out for content with NUL bytes and for the kinds that name no readable
    // charset, where counting them would mean little.
    if (o.nulBytes) {
      line << " (binary: NUL bytes)";
    } else if (o.kind != KC_DATA && o.kind != KC_BROKEN && o.kind != KC_UNKNOWN) {
      line << ", " << LineEnds(content.data(), content.size(), o.kind);
    }
    // Asked after LineEnds, the last step to read the bytes, so that the check covers the counting
    // as well as the decision. The line already built is then dropped.
    if (content.Cut()) {
      std::cerr << "tarnwick: "
                << Tr("{path}: cut short while it was read (another program changed it)", {{"path", file}}) << "\n";
      status = ExitStatus::NotAll;
      continue;
    }
    std::cout << line.str() << "\n";
  }
  return status;
}

}  // namespace tarnwick
