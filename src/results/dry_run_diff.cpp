// Unified diff of a document's lines for a dry run.
#include "results/dry_run_diff.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/utf.h"

namespace tarnwick {
namespace {

// Compares two versions of a file line by line and prints the difference as a unified diff. Lines
// are paired by index, not aligned, so one index serves both sides throughout. The changed indices
// are gathered first, then grouped into hunks, and each hunk goes through a writer that adds
// colour when asked. A difference that decoded text would hide is spelled out as hex on lines
// beginning with a backslash.
constexpr std::size_t kContext = 3;

const char* const kRed = "\x1b[31m";
const char* const kGreen = "\x1b[32m";
const char* const kCyan = "\x1b[36m";
const char* const kBold = "\x1b[1m";
const char* const kReset = "\x1b[0m";

// Strings joined by appending (GCC 12 for mingw warns of an impossible
// overlap when a literal is prepended).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// Leaves out a final entry with neither bytes nor line end, so a file ending in a line end gains
// no extra empty line.
std::size_t Count(const DiffSide& side) {
  std::size_t n = side.lines.size();
  if (n != 0 && side.lines.back().bytes.empty() && side.lines.back().eol.empty()) --n;
  return n;
}

std::string HexBytes(std::string_view bytes) {
  if (bytes.empty()) return "(none)";
  std::string out;
  char buffer[4];
  // Taken as unsigned char so that a byte such as 0xEF prints as "ef" and is not sign-extended.
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return out;
}

class Writer {
 public:
  explicit Writer(DiffColour colour) : colour_(colour == DiffColour::On) {}
  void Line(const char* paint, std::string_view text) {
    if (colour_ && paint) out_ += paint;
    out_ += text;
    // Reset before the line feed, so the colour never runs into the next line.
    if (colour_ && paint) out_ += kReset;
    out_ += '\n';
  }
  std::string Take() { return std::move(out_); }

 private:
  bool colour_;
  std::string out_;
};

// "@@ -a,b +c,d @@": a count of 0 names the line before.
std::string Range(std::size_t start, std::size_t count) {
  // `start` counts from 0, so start + 1 is the line's own number and plain `start` the one before:
  // (0, 0) gives "0,0", (4, 1) gives "5".
  const std::size_t first = count == 0 ? start : start + 1;
  return count == 1 ? std::to_string(first) : Cat({std::to_string(first), ",", std::to_string(count)});
}

}  // namespace

std::string RenderUnifiedDiff(std::string_view path, const DiffSide& before, const DiffSide& after,
                              DiffColour colour) {
  const std::size_t oldCount = Count(before), newCount = Count(after);
  const std::size_t n = std::max(oldCount, newCount);
  auto changed = [&](std::size_t i) {
    // This also guards the indexing below: an index reported as unchanged exists on both sides.
    if (i >= oldCount || i >= newCount) return true;
    const DiffLine& a = before.lines[i];
    const DiffLine& b = after.lines[i];
    return a.bytes != b.bytes || a.eol != b.eol || a.text != b.text;
  };
  std::vector<std::size_t> changes;
  for (std::size_t i = 0; i < n; ++i)
    if (changed(i)) changes.push_back(i);
  // A change of signature alone still prints the headers and the signature line, with no hunk.
  if (changes.empty() && before.signature == after.signature) return {};

  Writer out(colour);
  out.Line(kBold, Cat({"--- a/", path}));
  out.Line(kBold, Cat({"+++ b/", path}));
  if (before.signature != after.signature)
    out.Line(kCyan, Cat({"\\ signature: ", HexBytes(before.signature), " -> ", HexBytes(after.signature)}));

  // Hunks: runs of changes whose contexts touch.
  for (std::size_t c = 0; c < changes.size();) {
    std::size_t last = c;
    while (last + 1 < changes.size() && changes[last + 1] - changes[last] <= 2 * kContext) ++last;
    const std::size_t from = changes[c] >= kContext ? changes[c] - kContext : 0;
    const std::size_t to = std::min(n, changes[last] + kContext + 1);
    // `to` can pass the end of the shorter side. With 2 old lines kept and 3 added, the range 0 to
    // 5 gives "-1,2 +1,5".
    const std::size_t oldFrom = std::min(from, oldCount), oldTo = std::min(to, oldCount);
    const std::size_t newFrom = std::min(from, newCount), newTo = std::min(to, newCount);
    out.Line(kCyan, Cat({"@@ -", Range(oldFrom, oldTo - oldFrom), " +", Range(newFrom, newTo - newFrom), " @@"}));
    auto noEol = [&](const DiffSide& side, std::size_t count, std::size_t i) {
      if (i + 1 == count && side.lines[i].eol.empty()) out.Line(nullptr, "\\ No newline at end of file");
    };
    for (std::size_t i = from; i < to;) {
      if (!changed(i)) {
        out.Line(nullptr, Cat({" ", ToUtf8(before.lines[i].text)}));
        noEol(before, oldCount, i);
        ++i;
        continue;
      }
      // A run of changed lines: the old ones, then the new ones.
      std::size_t end = i;
      while (end < to && changed(end)) ++end;
      for (std::size_t k = i; k < end && k < oldCount; ++k) {
        out.Line(kRed, Cat({"-", ToUtf8(before.lines[k].text)}));
        noEol(before, oldCount, k);
      }
      for (std::size_t k = i; k < end && k < newCount; ++k) {
        out.Line(kGreen, Cat({"+", ToUtf8(after.lines[k].text)}));
        noEol(after, newCount, k);
      }
      // Bytes where the text alone would show no difference.
      for (std::size_t k = i; k < end && k < oldCount && k < newCount; ++k) {
        const DiffLine& a = before.lines[k];
        const DiffLine& b = after.lines[k];
        // Here only the bytes or the line end differ, as when LF becomes CR LF: the "-" and "+"
        // lines look the same, so the hex tells them apart.
        if (a.text != b.text) continue;
        out.Line(kCyan, Cat({"\\ line ", std::to_string(k + 1), " bytes: ", HexBytes(Cat({a.bytes, a.eol})), " -> ",
                             HexBytes(Cat({b.bytes, b.eol}))}));
      }
      i = end;
    }
    c = last + 1;
  }
  return out.Take();
}

}  // namespace tarnwick
