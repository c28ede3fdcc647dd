// A document over any bytes, split for every text kind: its signature, then
// each line's bytes and line end in order, must give back the content byte
// for byte, and the lines must be those a byte-at-a-time splitter finds. A
// difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "detect/kanji_code.h"
#include "document/split_reference.h"
#include "document/text_file.h"
#include "platform/iconv_binding.h"

namespace {

// Splitting never converts, but SetKind opens the document's encoder first;
// a descriptor that opens and closes at no cost keeps the run on the split.
void* OpenNothing(const char*, const char*) { return reinterpret_cast<void*>(1); }
std::size_t ConvertNothing(void*, char**, std::size_t*, char**, std::size_t*) { return static_cast<std::size_t>(-1); }
int CloseNothing(void*) { return 0; }
const tarnwick::IconvApi kNoConversion{OpenNothing, ConvertNothing, CloseNothing};

// Nothing a split can meet is reported; anything that is is a fault.
class Aborting final : public tarnwick::DocumentReporter {
 public:
  void CaptureSystemError() override { std::abort(); }
  void Message(std::u16string_view) override { std::abort(); }
  void SkippedFile() override { std::abort(); }
  void UndecodableLine(std::u16string_view) override { std::abort(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (tarnwick::OverrideIconvForTesting(&kNoConversion), true);
  (void)installed;
  const std::string content(reinterpret_cast<const char*>(data), size);
  Aborting reporter;
  for (tarnwick::KanjiCode kind = tarnwick::KC_EUCorSJIS; kind <= tarnwick::KC_UTF7; ++kind) {
    if (!tarnwick::IsTextKind(kind)) continue;
    tarnwick::TextFile doc(u"fuzz.txt", data, size);
    doc.SetKind(kind, reporter);
    std::string joined(reinterpret_cast<const char*>(doc.bom()), doc.bomLength());
    tarnwick::testing::SplitLines lines;
    for (std::size_t i = 0; i < doc.lineCount(); ++i) {
      const tarnwick::TextFile::LineView line = doc.lineView(i);
      (joined += line.bytes) += line.eol;
      lines.emplace_back(line.bytes, line.eol);
    }
    if (joined != content) {
      std::fprintf(stderr, "kind %d: %zu lines give %zu bytes of %zu\n", kind, doc.lineCount(), joined.size(),
                   content.size());
      std::abort();
    }
    if (lines != tarnwick::testing::ReferenceSplit(content, kind)) {
      std::fprintf(stderr, "kind %d: %zu lines, not those found a byte at a time\n", kind, doc.lineCount());
      std::abort();
    }
  }
  return 0;
}
