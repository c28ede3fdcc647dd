// Minimal UTF-8 codec: the program's own text is UTF-16, files are never
// decoded here (that is iconv's work); only paths and terminal text are.
#include "platform/utf.h"
#include "platform/stretches.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnwick {
namespace {

// Converts between UTF-16 and UTF-8, and between UTF-16 and its little-endian bytes. The strict,
// lenient and path decoders all rest on one step that takes a single sequence or refuses it
// without moving on; they differ in what they do on refusal: fail, substitute U+FFFD, or keep the
// byte as a lone surrogate. Encoding joins surrogate pairs first and then writes one to four bytes
// for each code point. The strict decoder needs its output sized beforehand by the unit count, and
// the check in stretches runs the plain check on pieces cut at line feeds.
void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Units below 0x10000 pass unchanged, surrogates included; PathFromBytes relies on this for its
// lone ones. Above that a pair is made: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one sequence at i; gives false for an invalid one.
bool Next(std::string_view s, std::size_t& i, char32_t& c) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = b(i);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    c = b0;
    ++i;
    return true;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upwards (beyond
    // U+10FFFF) start no sequence.
    return false;
  }
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 AF gives 0x2F, below the minimum of 0x800; ED
  // A0 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += len;
  return true;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i passes over the
      // low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    Append(out, c);
  }
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  // One unit for every byte that is not a continuation byte, two for a
  // four-byte lead: exact for valid UTF-8.
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    // F0 9F 98 80 counts 2 + 0 + 0 + 0, the surrogate pair it becomes; E3 81 82 counts 1.
    units += static_cast<std::size_t>((byte & 0xC0) != 0x80) + static_cast<std::size_t>(byte >= 0xF0);
  }
  return units;
}

bool DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t& units) {
  // A valid prefix never needs more units than Utf16Length counts for the
  // whole, so out has room until an invalid sequence ends the decoding.
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out[n++] = byte;
      ++i;
      continue;
    }
    // Three-byte sequences (all of Japanese) without the general path.
    if ((byte & 0xF0) == 0xE0 && i + 2 < bytes.size()) {
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
      const char32_t unit = (char32_t{byte & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
      // A sequence failing here is not refused yet: it falls through to Next, which makes the
      // final decision, as it does for one cut short by the end.
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF)) {
        out[n++] = static_cast<char16_t>(unit);
        i += 3;
        continue;
      }
    }
    char32_t c;
    if (!Next(bytes, i, c)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(c);
    }
  }
  // Set only on success; after a failure out may already hold the units decoded before the bad
  // sequence.
  units = n;
  return true;
}

// Must accept exactly what DecodeUtf8 accepts, so a change to the shortcuts of one belongs in the
// other too.
bool IsUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Eight ASCII bytes at a time, the common case of results and paths.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      // Copied because the position may not be aligned for a 64-bit read. The mask tests the top
      // bit of each byte, so byte order does not matter.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    // A three-byte sequence (all of Japanese) checked in place: its lead,
    // two continuation bytes, no overlong form and no surrogate.
    if ((byte & 0xF0) == 0xE0 && i + 2 < bytes.size()) {
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
      const char32_t unit = (char32_t{byte & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && unit >= 0x800 && (unit < 0xD800 || unit > 0xDFFF)) {
        i += 3;
        continue;
      }
    }
    char32_t c;
    if (!Next(bytes, i, c)) return false;
  }
  return true;
}

bool IsUtf8InStretches(std::string_view bytes, std::size_t stretches) {
  // Also keeps zero stretches away from the division below.
  if (stretches <= 1 || bytes.size() < 2 * stretches) return IsUtf8(bytes);
  std::vector<std::string_view> cuts;
  std::size_t begin = 0;
  for (std::size_t k = 1; k < stretches && begin < bytes.size(); ++k) {
    // A long line may have carried begin past the even cut. With 100 bytes in 4 stretches and the
    // first feed at 59, the second search starts at 60, not 50.
    std::size_t at = std::max(begin, bytes.size() / stretches * k);
    const void* feed = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    if (!feed) break;
    at = static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data()) + 1;
    cuts.push_back(bytes.substr(begin, at - begin));
    begin = at;
  }
  // The remainder, which is empty when the last feed ends the bytes; an empty stretch counts as
  // valid.
  cuts.push_back(bytes.substr(begin));
  std::atomic<bool> valid{true};
  RunStretches(cuts.size(), [&](std::size_t k) {
    // The flag only ever turns false, so the order of the threads is irrelevant. Stretches not yet
    // begun are skipped after a failure. RunStretches joins its threads before returning, which
    // keeps the captured locals alive long enough.
    if (valid && !IsUtf8(cuts[k])) valid = false;
  });
  return valid;
}

bool FromUtf8(std::string_view bytes, std::u16string& out) {
  std::u16string result(Utf16Length(bytes), u'\0');
  std::size_t units = 0;
  if (!DecodeUtf8(bytes, result.data(), units)) return false;
  result.resize(units);
  out = std::move(result);
  return true;
}

std::u16string FromUtf8Lenient(std::string_view bytes) {
  std::u16string result;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    if (!Next(bytes, i, c)) {
      c = 0xFFFD;
      // Only one byte is skipped, so the next gets its own try: a truncated E3 81 yields two
      // U+FFFD.
      ++i;
    }
    AppendUtf16(result, c);
  }
  return result;
}

std::u16string PathFromBytes(std::string_view bytes) {
  std::u16string result;
  result.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    if (!Next(bytes, i, c)) {
      // A byte no UTF-8 sequence holds (always 0x80 or above) is kept as
      // the unpaired low surrogate DC80 + its low bits: no text has one.
      c = 0xDC00 + static_cast<unsigned char>(bytes[i]);
      // Later bytes are tried afresh: E3 81 41 becomes DCE3 DC81 and the letter A. An encoded
      // surrogate such as ED B3 BF is refused by Next too, so it is kept as three separate bytes
      // and cannot be confused with an escaped one.
      ++i;
    }
    AppendUtf16(result, c);
  }
  return result;
}

bool PathToBytes(std::u16string_view path, std::string& out) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      // Restores the raw byte, DCE3 to E3, bypassing Append, which would encode it as three bytes.
      // Pairs are tested first, so a low half belonging to a pair does not land here.
      bytes += static_cast<char>(c - 0xDC00);
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;  // no byte of a name stands for it
    }
    Append(bytes, c);
  }
  out = std::move(bytes);
  return true;
}

void AppendUtf16Le(std::string& out, std::u16string_view units) {
  const std::size_t at = out.size();
  out.resize(at + 2 * units.size());
  // Taken after the resize, which may move the buffer; at is an offset for that reason.
  char* p = out.data() + at;
  for (const char16_t unit : units) {
    *p++ = static_cast<char>(unit & 0xFF);
    *p++ = static_cast<char>(unit >> 8);
  }
}

std::string Utf16LeBytes(std::u16string_view units) {
  std::string out;
  AppendUtf16Le(out, units);
  return out;
}

std::u16string FromUtf16Le(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and spoil the other
    // half. Bytes 42 30 give 0x3042.
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

std::u16string Decimal(long long value) { return Widen(std::to_string(value)); }

std::u16string Widen(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  // Each byte becomes one unit with no decoding; the cast keeps bytes from 0x80 up within U+0080
  // to U+00FF.
  for (char ch : ascii) out += static_cast<char16_t>(static_cast<unsigned char>(ch));
  return out;
}

}  // namespace tarnwick
