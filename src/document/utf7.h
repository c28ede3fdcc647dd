// UTF-7 as Tarnwick writes it into a document: "+" as "+-", every other
// unit below U+0080 as itself (controls, "\" and "~" included), each run of
// units from U+0080 up as "+", the run's big-endian bytes in base64 without
// padding, and "-" always.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

std::string EncodeUtf7(std::u16string_view text);

}  // namespace tarnwick
