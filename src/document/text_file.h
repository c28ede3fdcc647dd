// A file held as its whole content and a list of line records, each with its
// raw bytes in the file's own charset and its own line end, so that one line
// can be replaced and every other byte written back exactly as it was read.
// The message log is the same kind of document, made from UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/kanji_code.h"
#include "document/converter.h"
#include "platform/byte_buffer.h"

namespace tarnwick {

struct ReplaceJob;
class TextFile;

class TextLine {
 public:
  // A line read from a file: `count` bytes of the document's content from
  // `offset` on, followed by `eolCount` bytes of its line end. The record
  // only points into the content, which the document keeps unchanged.
  TextLine(TextFile& owner, std::uint32_t offset, std::uint32_t count, std::uint32_t eolCount);
  // A line made from UTF-16 text; eolBytes bytes of little-endian UTF-16
  // line end (the log passes CR LF as 4 bytes).
  TextLine(TextFile& owner, std::u16string_view text, const char16_t* eol, std::size_t eolBytes);

  // The line's text in UTF-16, decoded on first request. A line that cannot
  // be decoded shows the "変換失敗" box and gives an empty text.
  const std::u16string& Text();
  std::uint32_t TextLength() { return static_cast<std::uint32_t>(Text().size()); }
  std::uint32_t ByteLength(bool withoutEol) const;
  // bytes then eol (for a text line: the text then its line end, UTF-16LE).
  std::string Bytes() const;
  // Replaces the line's bytes; its line end stays. The decoded text is
  // dropped so that a later Text shows the new content.
  void SetBytes(const void* content, std::size_t count);

  std::string_view bytes() const;
  std::string_view eol() const;
  bool hasWideText() const { return extra_ && extra_->wideText; }
  // True while the line's bytes are still those of the content, where the
  // next line's follow them directly: such lines are written back in runs.
  bool original() const { return !extra_ || !(extra_->replaced || extra_->wideText); }
  std::uint32_t offset() const { return offset_; }

 private:
  // What only some lines need: new bytes, the text of a line made from
  // UTF-16, the decoded text.
  struct Extra {
    bool replaced = false;
    std::string bytes;
    std::optional<std::u16string> wideText;
    std::optional<std::u16string> wideEol;
    std::u16string decoded;
  };
  Extra& extra();

  TextFile* owner_;
  std::uint32_t offset_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t eolLength_ = 0;
  std::unique_ptr<Extra> extra_;
};

class TextFile {
 public:
  // Copies size bytes of content into a buffer followed by six zero bytes
  // (no buffer when size is 0). Kind KC_UNKNOWN, no converter, no lines.
  TextFile(ReplaceJob& job, std::u16string path, const std::uint8_t* content, std::size_t size);
  // Takes over a buffer that already holds size bytes of content and room
  // for six more, which it zeroes.
  TextFile(ReplaceJob& job, std::u16string path, ByteBuffer content, std::size_t size);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Sets the kind, opens the encoder, sets the signature aside and splits
  // the content into lines. Never called for KC_UNKNOWN, KC_BROKEN, KC_DATA.
  void SetKind(KanjiCode kind);

  // Line replacement: 0, -5 (no such line), -6 (not encodable), -7 (long
  // line kept by the user's choice).
  int ReplaceLine(std::uint32_t number, std::u16string text, bool doNotAsk);
  bool IsLongLine(TextLine& line);

  // 0 written, 1 not modified and not forced (nothing touched), -3 failed.
  int Save(bool force);
  int WriteDocument(std::u16string_view path);

  void AppendLine(TextLine line) { lines_.push_back(std::move(line)); }
  void InsertFront(TextLine line) { lines_.insert(lines_.begin(), std::move(line)); }

  ReplaceJob& job() { return *job_; }
  // A document read on behalf of a job by someone else is handed over to it.
  void AttachTo(ReplaceJob& job) { job_ = &job; }
  // The identity of the file the content was read from, when known.
  struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  const std::optional<Identity>& identity() const { return identity_; }
  void setIdentity(const Identity& identity) { identity_ = identity; }
  const std::u16string& path() const { return path_; }
  KanjiCode kind() const { return kind_; }
  void setKind(KanjiCode kind) { kind_ = kind; }
  // The content followed by six zero bytes, or null for an empty file.
  const std::uint8_t* data() const { return size_ == 0 ? nullptr : data_.data(); }
  std::uint32_t size() const { return size_; }
  bool modified() const { return modified_; }
  const std::uint8_t* bom() const { return bom_; }
  // For the message log, whose creator sets kind and signature directly.
  void setBom(std::uint8_t a, std::uint8_t b, std::uint8_t c);
  // Bytes of the signature set aside (and written back in front).
  std::uint32_t bomLength() const { return bomLength_; }
  std::size_t lineCount() const { return lines_.size(); }
  TextLine& line(std::size_t index) { return lines_[index]; }
  const std::vector<TextLine>& lines() const { return lines_; }
  Converter& converter() { return converter_; }

 private:
  void Split(const std::uint8_t* begin, std::size_t length);

  ReplaceJob* job_;
  Converter converter_;
  bool modified_ = false;
  std::u16string path_;
  ByteBuffer data_;
  std::uint32_t size_ = 0;
  KanjiCode kind_ = KC_UNKNOWN;
  std::uint8_t bom_[3] = {0, 0, 0};
  std::uint32_t bomLength_ = 0;
  std::vector<TextLine> lines_;
  std::optional<Identity> identity_;
};

// Open results.
inline constexpr int kOpenFailed = 2;
inline constexpr int kMapFailed = 1359;

// Reads a whole file into a new document of kind KC_UNKNOWN: 0 with the
// document, or 2 (cannot open) / 1359 (cannot map, or too large) without
// one; every failure is logged and the file counted as skipped.
int OpenTextFile(ReplaceJob& job, std::u16string_view path, std::unique_ptr<TextFile>& out);

// UTF-7 as the documents are written: "+" as "+-", every other unit below
// U+0080 as itself, runs of units from U+0080 up as "+" base64 "-".
std::string EncodeUtf7(std::u16string_view text);
std::string EncodeBase64NoPad(std::string_view bytes);
// Roughly the bytes the text would take in code page 932 (1, 2 or 4 a unit).
std::uint32_t Cp932Weight(std::u16string_view text);
// The long-line rule for a line's content of `length` bytes (its text given
// on request, for the kinds measured by their weight).
bool IsLongContent(KanjiCode kind, std::size_t length, const std::function<std::u16string()>& text);

inline constexpr std::uint32_t kLongLineLimit = 2048;
inline constexpr std::uint32_t kLongLineQuickBound = 512;

}  // namespace tarnwick
