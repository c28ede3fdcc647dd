// Conversions through the loaded iconv: one call over a whole input, never a
// flush, so the output is exactly what that one call produced.
#include "document/converter.h"

#include <vector>

#include "platform/iconv_binding.h"

namespace tarnwick {

Converter::~Converter() { Close(); }

bool Converter::Open(const char* to, const char* from) {
  Close();
  const IconvApi* api = LoadedIconv();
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
  if (result == static_cast<std::size_t>(-1)) return false;
  out.resize(outputCapacity - outLeft);
  return true;
}

bool DecodeToUtf16(const char* charset, const void* bytes, std::size_t size, std::u16string& out) {
  Converter converter;
  if (!converter.Open("UTF-16LE", charset)) return false;
  std::string raw;
  if (!converter.Convert(bytes, size, 3 * size + 2, raw)) return false;
  std::u16string text;
  text.reserve(raw.size() / 2);
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                          (static_cast<unsigned char>(raw[i + 1]) << 8));
    if (unit == 0) break;  // the zero fill ends the text
    text += unit;
  }
  out = std::move(text);
  return true;
}

}  // namespace tarnwick

#include "job/replace_job.h"

namespace tarnwick {

bool LoadConversionLibrary(ReplaceJob& job) {
  if (LoadIconvLibrary(job.moduleDirectory)) return true;
  AppendMessage(job, u"◆ライブラリの初期化に失敗しました。");
  return false;
}

}  // namespace tarnwick
