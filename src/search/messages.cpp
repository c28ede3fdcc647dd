// The search room's translator hook and the filling of a message's fields,
// which the host's own messages use as well.
#include "search/messages.h"

namespace tarnwick::search {
namespace {

// A plain pointer without a lock, so setting it while another thread translates would be a data
// race.
Translator translator = nullptr;

}  // namespace

void SetTranslator(Translator translate) { translator = translate; }

std::string Translated(const char* english, Fields fields) {
  // The lookup comes before the filling, because the catalogue knows the id only with its "{name}"
  // marks still in place.
  return WithFields(translator ? translator(english) : english, fields);
}

std::string HintPassedOver(const std::string& origin, HintVerdict verdict) {
  const char* why = "";
  switch (verdict) {
    case HintVerdict::None: why = N_("no hint"); break;
    case HintVerdict::Taken: why = N_("taken"); break;
    case HintVerdict::DoesNotDecode: why = N_("the file does not decode in that charset"); break;
    case HintVerdict::NulBytes: why = N_("the file holds NUL bytes, which text in that charset does not"); break;
  }
  // The reason is translated on its own here, since Translated puts field values in as they are.
  return Translated(N_("{origin} passed over: {why}"), {{"origin", origin}, {"why", Translated(why)}});
}

std::string WithFields(std::string_view text, Fields fields) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const auto& [name, value] : fields) {
        // A '{' as the last byte is harmless: compare may start at the text's end. The closing
        // brace must follow, so "why" does not match "{whyever}".
        if (text.compare(i + 1, name.size(), name) == 0 && i + 1 + name.size() < text.size() &&
            text[i + 1 + name.size()] == '}') {
          out += value;
          // Skips name and braces, 5 bytes for "{why}"; the value is not scanned again, so braces
          // in an origin stay.
          i += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace tarnwick::search
