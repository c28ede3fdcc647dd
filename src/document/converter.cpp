// Conversions through the loaded iconv: one call over a whole input, never a
// flush, so the output is exactly what that one call produced.
#include "document/converter.h"

#include <vector>

#include "platform/iconv_binding.h"
#include "platform/utf.h"

namespace tarnwick {

// Wraps an iconv descriptor and decodes bytes to UTF-16 with it. The state decides whether the
// descriptor may be used: Open closes any earlier one first, and Reset and Convert do nothing
// unless the state is Open. DecodeToUtf16 opens a converter per call, while DecodeLine reuses the
// caller's from line to line.
Converter::~Converter() { Close(); }

bool Converter::Open(const char* to, const char* from) {
  Close();
  const IconvApi* api = LoadedIconv();
  // A library that is not loaded yields the same failure value as a refused pair, so one test
  // covers both.
  void* cd = api ? api->open(to, from) : IconvFailed();
  if (cd == IconvFailed()) {
    state_ = State::Failed;
    return false;
  }
  cd_ = cd;
  state_ = State::Open;
  return true;
}

void Converter::Close() {
  // Open is reached only with a loaded library, so the pointer needs no check here.
  if (state_ == State::Open) LoadedIconv()->close(cd_);
  cd_ = nullptr;
  state_ = State::None;
}

void Converter::Reset() {
  if (state_ != State::Open) return;
  LoadedIconv()->convert(cd_, nullptr, nullptr, nullptr, nullptr);
}

bool Converter::Convert(const void* input, std::size_t inputSize, std::size_t outputCapacity,
                        std::string& out) {
  if (state_ != State::Open) return false;
  out.assign(outputCapacity, '\0');
  char* in = const_cast<char*>(static_cast<const char*>(input));
  std::size_t inLeft = inputSize;
  char* outPtr = out.data();
  std::size_t outLeft = outputCapacity;
  std::size_t result = LoadedIconv()->convert(cd_, inputSize ? &in : nullptr, &inLeft, &outPtr, &outLeft);
  if (inputSize == 0) {
    // Nothing to convert; only an empty output can come of it.
    out.clear();
    return true;
  }
  // Only -1 is failure; other results count irreversible conversions and pass. On failure out
  // keeps its full capacity, not a usable length.
  if (result == static_cast<std::size_t>(-1)) return false;
  out.resize(outputCapacity - outLeft);
  return true;
}

namespace {

bool DecodeWith(Converter& converter, const void* bytes, std::size_t size, std::u16string& out, bool* cutAtZero) {
  thread_local std::string raw;
  // Two ASCII bytes get 8 bytes of room and fill 4, giving two units. On failure out is left
  // untouched.
  if (!converter.Convert(bytes, size, 3 * size + 2, raw)) return false;
  out = FromUtf16Le(raw);
  const std::size_t zero = out.find(u'\0');  // the zero fill ends the text
  if (cutAtZero) *cutAtZero = zero != std::u16string::npos;
  if (zero != std::u16string::npos) out.resize(zero);
  return true;
}

}  // namespace

bool DecodeToUtf16(const char* charset, const void* bytes, std::size_t size, std::u16string& out) {
  Converter converter;
  if (!converter.Open("UTF-16LE", charset)) return false;
  std::u16string text;
  if (!DecodeWith(converter, bytes, size, text, nullptr)) return false;
  out = std::move(text);
  return true;
}

bool DecodeLine(KanjiCode kind, std::string_view raw, Converter& converter, std::u16string& out, bool* cutAtZero) {
  if (cutAtZero) *cutAtZero = false;
  if (IsUtf16LittleEndian(kind)) {
    out = FromUtf16Le(raw);
    return true;
  }
  // An open converter is not checked against kind, so the caller must pass one opened for it. A
  // Failed one is tried again on each call.
  if (converter.state() == Converter::State::Open) converter.Reset();
  else if (!converter.Open("UTF-16LE", KanjiCodeCharset(kind))) return false;
  return DecodeWith(converter, raw.data(), raw.size(), out, cutAtZero);
}

}  // namespace tarnwick
