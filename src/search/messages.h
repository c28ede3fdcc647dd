// The search room's messages: English ids that the command line shows in
// the user's language. The room sits below the host and its catalogue, so
// the host hands it a translator once at start; without one an id is its
// own text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "detect/kind_hint.h"

namespace tarnwick::search {

using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;

// The text of an English id in the user's language (gettext's answer).
using Translator = const char* (*)(const char* english);
// Set before any search runs; the searching threads only read it.
void SetTranslator(Translator translate);

// Marks an English id for the catalogue's extraction where it is kept to be
// translated later (xgettext -kN_).
constexpr const char* N_(const char* english) { return english; }

// The translation of an English id, each "{name}" replaced by its field's
// value (a translation may leave a field out or put them in another order).
std::string Translated(const char* english, Fields fields = {});

// "ORIGIN passed over: WHY", a charset hint the file did not bear out.
std::string HintPassedOver(const std::string& origin, HintVerdict verdict);

// text with each "{name}" of fields replaced by its value.
std::string WithFields(std::string_view text, Fields fields);

}  // namespace tarnwick::search
