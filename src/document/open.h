// Opening a document: a file read whole into a new TextFile, then (for the
// job and whoever else needs a document ready to edit) its kind decided and
// its content split into lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "detect/decide.h"
#include "detect/kanji_code.h"
#include "document/document_reporter.h"
#include "document/text_file.h"

namespace tarnwick {

class Platform;

// What reading a file gives.
enum class [[nodiscard]] OpenResult {
  Opened,
  CannotOpen,   // the file cannot be opened for reading
  CannotMap,    // opened, but it cannot be read whole (or is too large)
  OutOfMemory,  // no memory to hold the document
};

// A document holds at most 4 GiB - 1 bytes.
inline constexpr std::uint64_t kLargestDocument = 0xFFFFFFFFull;

// Reads a whole file into a new document of kind KC_UNKNOWN, or gives no
// document; every failure is reported and the file counted as skipped. A
// file larger than `largest` is refused as too large; running out of memory
// is this file's failure, as any other.
OpenResult OpenTextFile(Platform& platform, DocumentReporter& reporter, std::u16string_view path,
                        std::unique_ptr<TextFile>& out, std::uint64_t largest = kLargestDocument);

// Opens the file, decides its kind and, when the kind is text, splits it
// into lines. No kind (and no document) when the file cannot be read; a
// kind that is not text comes with a document that has no lines. A kind
// read byte by byte whose content holds a NUL byte is given as KC_DATA. No
// memory to read or split the file is reported as that file's failure.
// `hints`, when given, is asked for the file's hint (see DecideKind), and
// told when one was passed over.
std::optional<KanjiCode> OpenAndDecideKind(Platform& platform, DocumentReporter& reporter,
                                           std::u16string_view path, std::unique_ptr<TextFile>& doc,
                                           GuessFunction guess = nullptr,
                                           std::uint64_t largest = kLargestDocument,
                                           const HintSource* hints = nullptr);

}  // namespace tarnwick
