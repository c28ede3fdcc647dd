// The text every match must contain, as it stands in the raw bytes of a file
// of a given kind: a search finds the lines that may match without decoding
// the others. A needle is given only where no line that decodes to a text
// holding the required text can lack it: each of its characters has one
// encoding alone in that charset, and nothing (a second escape sequence, a
// shift) can stand between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detect/kanji_code.h"

namespace tarnwick::search {

class NeedleTable {
 public:
  // `required`: UTF-8, empty for none; `caseless`: its ASCII letters stand
  // in either case (each needle is then found by FindNeedle caselessly).
  explicit NeedleTable(std::string required, bool caseless = false)
      : required_(std::move(required)), caseless_(caseless) {}
  bool caseless() const { return caseless_; }
  bool hasRequiredText() const { return !required_.empty(); }

  // The bytes to look for in the content of a file of this kind (after its
  // signature), or none when every line must be decoded and searched.
  // Safe to call from several threads.
  std::optional<std::string> For(KanjiCode kind, const std::uint8_t* content, std::size_t size);

 private:
  std::optional<std::string> Build(KanjiCode kind);
  std::string required_;
  bool caseless_ = false;
  std::mutex mutex_;
  std::array<bool, 16> built_{};
  std::array<std::optional<std::string>, 16> needles_{};
};

// The first place where the needle stands in `size` bytes, or null; with
// `caseless`, bytes that are ASCII letters match in either case (in any
// charset: a letter's byte found where it is no letter only costs a line
// decoded for nothing).
const std::uint8_t* FindNeedle(const std::uint8_t* hay, std::size_t size, std::string_view needle, bool caseless);

// Whether a file may hold a line that matches, asked before its kind is
// decided: false only when no kind the file could be decided as lets it.
// It looks for the needles of every text kind at once; a file without a
// byte from 80 up could be UTF-7, which has no needle, so for such a file
// the Unicode detector is asked whether it is. Not usable (every file may
// match) when some kind other than UTF-7 has no needle.
class Prefilter {
 public:
  explicit Prefilter(NeedleTable& needles);
  bool usable() const { return usable_; }
  // `data` is followed by at least eight zero bytes.
  bool MayMatch(const std::uint8_t* data, std::size_t size) const;

 private:
  bool usable_ = false;
  bool caseless_ = false;
  // Distinct, the ISO-2022-JP one included; caseless, each in every case of
  // its first two bytes (the scan compares those exactly).
  std::vector<std::string> needles_;
};

// Every sequence of one to three bytes of CP932 or EUC-JP that the
// conversion library decodes to one character, and how many decode to
// each: enumerated once, through the library itself.
struct CharsetMap {
  static constexpr char32_t kNone = 0xFFFFFFFF;
  std::unordered_map<char32_t, int> counts;
  std::vector<char32_t> single = std::vector<char32_t>(256, kNone);          // a byte that decodes alone
  std::vector<char32_t> pair = std::vector<char32_t>(65536, kNone);          // lead << 8 | trail
  std::vector<char32_t> triple = std::vector<char32_t>(65536, kNone);        // EUC-JP 8F: second << 8 | third
};
const CharsetMap& CharsetMapOf(const char* charset);
// How many byte sequences of a charset decode to each character (one
// character only). Exposed for the tests.
const std::unordered_map<char32_t, int>& EncodingsPerCharacter(const char* charset);
// A line's bytes decoded sequence by sequence from the map, as the library
// decodes them one after another; false, with `out` undefined, when a
// sequence is not in the map (the library is then to be asked).
bool DecodeByMap(const CharsetMap& map, std::string_view raw, std::u16string& out);

// Whether an ISO-2022-JP content uses only the designations a needle relies
// on (ESC $ @, ESC $ B, ESC ( B, ESC ( J), never designating a two-byte set
// while one is in force within a line, and no shift bytes.
bool PlainIso2022Jp(const std::uint8_t* content, std::size_t size);

}  // namespace tarnwick::search
