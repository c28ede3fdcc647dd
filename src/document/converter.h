// One open iconv descriptor and the one-call conversions built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "detect/kanji_code.h"

namespace tarnwick {

class Converter {
 public:
  enum class State { None, Open, Failed };

  Converter() = default;
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Opens a descriptor from `from` to `to`; false (state Failed) when the
  // library refuses the pair or is not loaded.
  bool Open(const char* to, const char* from);
  void Close();
  State state() const { return state_; }

  // Returns the descriptor to its initial shift state.
  void Reset();
  // One call over the whole input into a zero-filled buffer of
  // outputCapacity bytes; false on any failure. `out` receives the bytes
  // up to where the converter stopped.
  bool Convert(const void* input, std::size_t inputSize, std::size_t outputCapacity,
               std::string& out);

 private:
  void* cd_ = nullptr;
  State state_ = State::None;
};

// Decodes bytes of `charset` into UTF-16LE with a converter opened for this
// call alone: output buffer 3 x n + 2 bytes, text up to the first zero unit.
// False when the converter cannot be opened or the conversion fails.
bool DecodeToUtf16(const char* charset, const void* bytes, std::size_t size, std::u16string& out);

// A line's bytes (its line end aside) of a document of `kind` as the
// document's text: UTF-16LE units as they are, an odd last byte left out;
// any other kind through `converter` (opened for the kind when it is not
// open, else set back to its initial state), into 3 x n + 2 bytes, the text
// ending at the first zero unit (`cutAtZero`, when given, tells whether one
// was met). False when the converter cannot be opened or the bytes cannot
// be decoded. Whoever decodes many lines keeps a converter per kind.
bool DecodeLine(KanjiCode kind, std::string_view raw, Converter& converter, std::u16string& out,
                bool* cutAtZero = nullptr);

}  // namespace tarnwick
