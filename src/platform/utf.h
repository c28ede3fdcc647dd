// UTF-16 <-> UTF-8 for the places where program text meets byte text:
// POSIX paths, the terminal, and tests; UTF-16 <-> its little-endian bytes
// for documents and the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// Strict: false (and out untouched) on any invalid or overlong sequence.
bool FromUtf8(std::string_view bytes, std::u16string& out);
// Whether FromUtf8 would take the bytes, without decoding them anywhere.
bool IsUtf8(std::string_view bytes);
// The same answer, the bytes cut after line feeds into up to `stretches`
// stretches checked on threads of their own (a line feed never falls inside
// a sequence, so each stretch is valid exactly when the whole is). For the
// large results apply reads; a thread that cannot start leaves its stretch
// to the caller.
bool IsUtf8InStretches(std::string_view bytes, std::size_t stretches);
// The same in two steps, into memory of the caller's: the units valid UTF-8
// takes, then the strict decoding into room for that many, giving the units
// written.
std::size_t Utf16Length(std::string_view utf8);
bool DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t& units);
// Lenient: invalid bytes become U+FFFD.
std::u16string FromUtf8Lenient(std::string_view bytes);
// A file name's bytes, carried exactly through UTF-16: valid UTF-8 as its
// text, every other byte b as the unpaired surrogate U+DC00 + b; and back.
// PathToBytes refuses a name with any other unpaired surrogate.
std::u16string PathFromBytes(std::string_view bytes);
bool PathToBytes(std::u16string_view path, std::string& out);
// UTF-16LE bytes of the units, each low byte first (unpaired surrogates as
// they are), appended to out or as a new string.
void AppendUtf16Le(std::string& out, std::u16string_view units);
std::string Utf16LeBytes(std::u16string_view units);
// The units of UTF-16LE bytes; an odd last byte is left out.
std::u16string FromUtf16Le(std::string_view bytes);
// Decimal text of a number, as the counters and messages show it.
std::u16string Decimal(long long value);
// ASCII text to UTF-16.
std::u16string Widen(std::string_view ascii);

}  // namespace tarnwick
