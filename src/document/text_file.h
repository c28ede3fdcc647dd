// A file held as its whole content, with an index of where its lines lie, so
// that one line can be replaced and every other byte written back exactly as
// it was read. Only the lines worked on (replaced, or decoded for a caller)
// hold a record of their own, with their raw bytes in the file's own charset
// and their own line end; memory follows the file's size, not its number of
// lines. The message log is the same kind of document, made from UTF-16 text.
// A document knows nothing of who uses it: what it must tell goes to the
// DocumentReporter each operation is given, and its files go through the
// Platform given to the operations that read or write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/kanji_code.h"
#include "document/converter.h"
#include "document/document_reporter.h"
#include "document/line_index.h"
#include "document/line_splice.h"
#include "platform/byte_buffer.h"
#include "platform/platform.h"

namespace tarnwick {

class Platform;
struct PendingFile;
class TextFile;

// What replacing a line's text gives; the failures keep the values of the
// grep-line outcomes they become.
enum class [[nodiscard]] ReplaceResult {
  Replaced = 0,
  Unchanged = 1,      // the text is the line's own, up to mapping variants: nothing written
  NoSuchLine = -5,    // the number is 0 or past the last line
  NotEncodable = -6,  // the text has a character the file's charset lacks (logged)
};

// What saving a document gives.
enum class [[nodiscard]] SaveResult {
  Written = 0,
  Unchanged = 1,  // not modified and not forced: nothing touched
  Failed = -3,    // logged; the file on disk is as it was
};
enum class SaveWhen { Modified, Always };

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
  // be decoded is reported (the "変換失敗" box) and gives an empty text.
  const std::u16string& Text(DocumentReporter& reporter);
  std::uint32_t TextLength(DocumentReporter& reporter) { return static_cast<std::uint32_t>(Text(reporter).size()); }
  std::uint32_t ByteLength(bool withoutEol) const;
  // bytes then eol (for a text line: the text then its line end, UTF-16LE).
  std::string Bytes() const;
  // Replaces the line's bytes; its line end stays. The decoded text is
  // dropped so that a later Text shows the new content.
  void SetBytes(const void* content, std::size_t count);

  std::string_view bytes() const;
  std::string_view eol() const;
  // True while the line's bytes are still those of the content, where the
  // next line's follow them directly: such lines are written back in runs.
  bool original() const { return !extra_ || !(extra_->replaced || extra_->wideText); }
  std::uint32_t offset() const { return offset_; }
  // The bytes the line took in the content as read, its line end included.
  std::uint32_t originalLength() const { return length_ + eolLength_; }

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
  TextFile(std::u16string path, const std::uint8_t* content, std::size_t size);
  // Takes over a buffer that already holds size bytes of content and room
  // for six more, which it zeroes.
  TextFile(std::u16string path, ByteBuffer content, std::size_t size);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Sets the kind, opens the encoder, sets the signature aside and splits
  // the content into lines. Never called for KC_UNKNOWN, KC_BROKEN, KC_DATA.
  // An encoder that cannot be opened is reported and leaves no lines.
  void SetKind(KanjiCode kind, DocumentReporter& reporter);

  bool HasLine(std::uint32_t number) const { return number != 0 && number <= lineCount(); }
  // The bytes line `number` would hold for the text, its line end aside:
  // only the span that changed is encoded anew, every other character keeps
  // its bytes. Replaced with `encoded` set; Unchanged when the text is the
  // line's own (up to mapping variants); NotEncodable reported.
  ReplaceResult EncodeLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter,
                           std::string& encoded);
  // EncodeLine for edits of the line's text as it reads (`present`), whose
  // result is `text`: the characters between and around the edits keep
  // their bytes. A line that cannot be read piece by piece is encoded as
  // EncodeLine encodes it; an edit the charset cannot take is reported
  // with its own text, and no edit of the line is made.
  ReplaceResult EncodeEdits(std::uint32_t number, std::u16string_view present, std::span<const TextEdit> edits,
                            std::u16string_view text, DocumentReporter& reporter, std::string& encoded);
  // Whether a line's content of these bytes (the text they encode) is at or
  // over the length limit, as measured for the file's kind.
  bool IsLongContent(std::string_view encoded, std::u16string_view text) const;
  // Line `number` (which exists) takes the bytes; its line end stays.
  void SetLineBytes(std::uint32_t number, std::string_view encoded);
  // A line's new bytes worked out ahead, on another thread, from the line's
  // bytes as they stood: EncodeLine takes it only while the line still holds
  // exactly those bytes (the same stretch of the content), the kind is the
  // same and the text is the same, and works the line out itself otherwise.
  struct PreparedSplice {
    std::uint32_t number = 0;
    KanjiCode kind = KC_UNKNOWN;
    std::string_view bytes;  // the line's bytes it was made from
    std::u16string text;
    SpliceResult splice;
  };
  // Held in the order EncodeLine will ask for them; replaces any held before.
  void HoldPrepared(std::vector<PreparedSplice> prepared);
  // EncodeLine, then SetLineBytes when the line changes. Asks nobody:
  // whether a long line may be replaced is its caller's question.
  ReplaceResult ReplaceLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter);

  // Writes the document back to its path when modified (or always); every
  // failure is reported, and a file given up on counted as skipped.
  SaveResult Save(Platform& platform, DocumentReporter& reporter, SaveWhen when = SaveWhen::Modified);
  SaveResult WriteDocument(Platform& platform, DocumentReporter& reporter, std::u16string_view path);

  // Lines made from text, for a document made from text (the message log):
  // they follow the content's lines, of which such a document has none.
  void AppendLine(TextLine line) { made_.push_back(std::move(line)); }
  void InsertFront(TextLine line) { made_.push_front(std::move(line)); }

  // The identity of the file the content was read from, when known.
  struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  const std::optional<Identity>& identity() const { return identity_; }
  void setIdentity(const Identity& identity) { identity_ = identity; }
  // The file as it was read, which its save must still find to replace it.
  const FileStamp& stamp() const { return stamp_; }
  void setStamp(const FileStamp& stamp) { stamp_ = stamp; }
  const std::u16string& path() const { return path_; }
  KanjiCode kind() const { return kind_; }
  void setKind(KanjiCode kind) {
    kind_ = kind;
    encoder_ = nullptr;  // chosen anew on the next line encoded
    prepared_.clear();   // made for the lines of another kind
  }
  // The content followed by six zero bytes, or null for an empty file.
  const std::uint8_t* data() const { return size_ == 0 ? nullptr : data_.data(); }
  std::uint32_t size() const { return size_; }
  bool modified() const { return modified_; }
  const std::uint8_t* bom() const { return bom_; }
  // For the message log, whose creator sets kind and signature directly.
  void setBom(std::uint8_t a, std::uint8_t b, std::uint8_t c);
  // Bytes of the signature set aside (and written back in front).
  std::uint32_t bomLength() const { return bomLength_; }
  std::size_t lineCount() const { return index_.count() + made_.size(); }
  // The record of line `index` (counting from 0), made on the first request
  // and kept with the document: for the lines being worked on.
  TextLine& line(std::size_t index);
  // Line `index`'s bytes and line end as they stand (the new bytes of a
  // replaced line), found without keeping a record for the line. Valid
  // until the line is changed.
  struct LineView {
    std::string_view bytes;
    std::string_view eol;
  };
  LineView lineView(std::size_t index) const;
  // Lines that hold a record of their own (see line()); a document whose
  // lines nobody has worked on holds none.
  std::size_t recordCount() const { return records_.size(); }
  // What a save writes after the signature, in order: each stretch of
  // untouched content as one piece, each changed line on its own. The save
  // and whoever records a save (the journal) walk the same pieces, so that
  // what is recorded is what is written.
  //   untouched(offset, count, last): `count` bytes of the content from
  //     `offset`, the last line they hold being line `last` (from 1);
  //   changed(number, line): a line whose bytes are not those read; it
  //     takes the place of line.originalLength() bytes of the content from
  //     line.offset(), and line.Bytes() is what is written.
  // Either returns false to stop the walk, which then gives false. Lines
  // made from text (the message log's) are not part of it.
  template <typename Untouched, typename Changed>
  bool WalkWrittenContent(Untouched&& untouched, Changed&& changed) const {
    std::size_t from = bomLength_;  // where the untouched lines not yet handed over begin
    for (const auto& [index, record] : records_) {
      if (record.original()) continue;
      if (record.offset() > from && !untouched(from, record.offset() - from, index)) return false;
      from = std::size_t{record.offset()} + record.originalLength();
      if (!changed(static_cast<std::uint32_t>(index + 1), record)) return false;
    }
    const std::size_t contentLines = index_.count();
    if (contentLines != 0 && size_ > from) {
      // The last line holds no byte when the content ends with a line end.
      const LineSpan lastLine = index_.Find(contentLines - 1);
      const bool lastIsEmpty = lastLine.length == 0 && lastLine.eolLength == 0;
      if (!untouched(from, size_ - from, lastIsEmpty ? contentLines - 1 : contentLines)) return false;
    }
    return true;
  }
  // Lines between two starts kept in the index (before SetKind; the default
  // suits any file, tests make it small to cross many blocks).
  void setIndexBlockLines(std::uint32_t lines) { indexBlockLines_ = lines; }
  Converter& converter() { return converter_; }

 private:
  void ReportNotEncodable(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter) const;
  // Line `index`'s bytes and line end as one string (a line made from text
  // as UTF-16LE).
  std::string LineBytes(std::size_t index) const;
  // Saving, step by step: the new file opened (three attempts), the
  // signature, the lines; each false once reported.
  bool BeginSave(Platform& platform, DocumentReporter& reporter, std::u16string_view path, PendingFile& pending);
  bool WriteSignature(Platform& platform, DocumentReporter& reporter, std::u16string_view path, PendingFile& pending);
  bool WriteLines(Platform& platform, DocumentReporter& reporter, std::u16string_view path, PendingFile& pending);

  Converter converter_;
  // The kind's encoder (through converter_ for most kinds), chosen with the kind.
  TextEncoder encoder_;
  Converter decoder_;  // the kind's bytes to text, for comparing replaced lines
  // Splices prepared ahead; `preparedNext_` is where the next look-up
  // begins, as lines are asked for in the order they were prepared in.
  std::vector<PreparedSplice> prepared_;
  std::size_t preparedNext_ = 0;
  // The splice prepared for this line, bytes and text, taken (or null).
  PreparedSplice* TakePrepared(std::uint32_t number, std::string_view bytes, std::u16string_view text);
  bool modified_ = false;
  std::u16string path_;
  ByteBuffer data_;
  std::uint32_t size_ = 0;
  KanjiCode kind_ = KC_UNKNOWN;
  std::uint8_t bom_[3] = {0, 0, 0};
  std::uint32_t bomLength_ = 0;
  // Where the content's lines lie (no lines before SetKind).
  LineIndex index_;
  std::uint32_t indexBlockLines_ = LineIndex::kDefaultBlockLines;
  // The records of the content's lines worked on, by index.
  std::map<std::size_t, TextLine> records_;
  std::deque<TextLine> made_;
  std::optional<Identity> identity_;
  FileStamp stamp_;
};

// Roughly the bytes the text would take in code page 932 (1, 2 or 4 a unit).
std::uint32_t Cp932Weight(std::u16string_view text);
// The long-line rule for a line's content of `length` bytes (its text given
// on request, for the kinds measured by their weight).
bool IsLongContent(KanjiCode kind, std::size_t length, const std::function<std::u16string()>& text);

inline constexpr std::uint32_t kLongLineLimit = 2048;
inline constexpr std::uint32_t kLongLineQuickBound = 512;

}  // namespace tarnwick
