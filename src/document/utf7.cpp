// UTF-7 as Tarnwick writes it into a document.
#include "document/utf7.h"

#include "platform/base64.h"

namespace tarnwick {

std::string EncodeUtf7(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char16_t unit = text[i];
    if (unit == u'+') {
      out += "+-";
      ++i;
    } else if (unit < 0x80) {
      out += static_cast<char>(unit);
      ++i;
    } else {
      // A run of units from U+0080 up, big-endian, closed by "-" always.
      std::string run;
      for (; i < text.size() && text[i] >= 0x80; ++i) {
        run += static_cast<char>(text[i] >> 8);
        run += static_cast<char>(text[i] & 0xFF);
      }
      out += '+';
      out += EncodeBase64NoPad(run);
      out += '-';
    }
  }
  return out;
}

}  // namespace tarnwick
