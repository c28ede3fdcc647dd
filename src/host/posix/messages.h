// What the command line says, in the user's language: GNU gettext with
// English message ids and the "tarnwick" domain, and the catalogue that
// maps each message of the core (its fixed Japanese text, the same the
// plug-in logs) to the English id it is shown by.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/kanji_code.h"

namespace tarnwick {

// Takes the user's locale for messages (LC_ALL, LC_MESSAGES, LANG, and
// LANGUAGE as gettext reads it) and finds the catalogue: beside the
// executable in the build tree, in ../share/locale from it when installed
// (wherever the prefix put it), else the configured locale directory.
void InitMessages();

// Marks an English id for the catalogue's extraction (xgettext -kN_)
// where it is not passed to Tr directly.
constexpr const char* N_(const char* english) { return english; }

// The text for an English message id in the user's language, as UTF-8.
std::string Tr(const char* english);
// The same, with each "{name}" replaced by its value (a translation may
// leave a field out or put them in another order).
std::string Tr(const char* english, std::initializer_list<std::pair<std::string_view, std::string>> fields);

// The singular or the plural id by the count, "{n}" being the count.
std::string Trn(const char* singular, const char* plural, std::uint64_t n);

// One message of the core: its text as the core writes it (without the
// line feed before its detail) and the English id it is shown by.
struct CoreMessage {
  std::u16string_view core;
  const char* english;
  // A text the plug-in writes, whose Japanese the catalogue must keep byte
  // for byte; the others are the command line's own, English in the core.
  bool plugin;
};
std::span<const CoreMessage> CoreMessages();

// The conversion failure ("cannot be written in ...") is built from the
// kind its text names, so it is kept out of the table above.
inline constexpr std::u16string_view kConversionFailureHead = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
inline constexpr std::u16string_view kConversionFailureTail = u"）。";
inline constexpr const char* kConversionFailureEnglish = N_("Character {column}, {character} ({codepoint}), cannot be written in {charset}");
inline constexpr const char* kUndecodableEnglish = N_("The line cannot be read as {charset}");

// The kind as a person knows it: "Shift_JIS (CP932)", "UTF-8 with signature".
std::string KindName(KanjiCode kind);

// A message of the run as the message log holds it, with the system's text
// that came with it (empty when none).
struct RunMessage {
  std::u16string text;
  std::u16string systemText;
};

// The messages as the command line shows them, each a sentence in the
// user's language and its detail on the lines below; a conversion failure
// names the character that cannot be written, and the "not replaced" that
// the core adds after it for the same line is left out as said already.
std::vector<std::string> ShownMessages(std::span<const RunMessage> messages);
// The long-line question's heading ("置換対象行（N）が規定（L バイト）以上です。").
inline constexpr const char* kLongLineHeadingEnglish = N_("Line {line} is {limit} bytes or longer");
std::string ShownHeading(std::u16string_view heading);
// One message alone (a box's text).
std::string ShownMessage(std::u16string_view text);

}  // namespace tarnwick
