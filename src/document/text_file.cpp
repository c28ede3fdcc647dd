// Reading a file whole, indexing its lines for its kind, and decoding single
// lines on request.
#include "document/text_file.h"

#include <algorithm>
#include <cstring>

#include "document/line_encoders.h"
#include "platform/utf.h"

namespace tarnwick {

// Serves lines in two forms: a span of the document's buffer, or UTF-16 text the line owns. What
// departs from the buffer (new bytes, owned text, decoded text) goes in an Extra made on demand,
// so an untouched line costs only offsets. A document fills its buffer when constructed, and
// SetKind must then run before the content has lines. After that, line() gives a lasting record to
// work on, while lineView() and LineBytes() read without making one.
TextLine::TextLine(TextFile& owner, std::uint32_t offset, std::uint32_t count, std::uint32_t eolCount)
    : owner_(&owner), offset_(offset), length_(count), eolLength_(eolCount) {}

// The offsets stay 0 here, so bytes() and eol() are empty for such a line; Bytes() and
// ByteLength() read the wide text instead. eolBytes counts bytes, so CR LF passed as 4 gives 2
// units.
TextLine::TextLine(TextFile& owner, std::u16string_view text, const char16_t* eol,
                   std::size_t eolBytes)
    : owner_(&owner), extra_(std::make_unique<Extra>()) {
  extra_->wideText = std::u16string(text);
  if (eolBytes != 0) extra_->wideEol = std::u16string(eol, eolBytes / 2);
}

TextLine::Extra& TextLine::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

std::string_view TextLine::bytes() const {
  // The flag decides, not the emptiness of the new bytes: a line replaced by nothing must not show
  // its old content again.
  if (extra_ && extra_->replaced) return extra_->bytes;
  if (length_ == 0) return {};
  return {reinterpret_cast<const char*>(owner_->data()) + offset_, length_};
}

std::string_view TextLine::eol() const {
  if (eolLength_ == 0) return {};
  // length_ stays the length as read even after SetBytes, because the line end is found from it.
  return {reinterpret_cast<const char*>(owner_->data()) + offset_ + length_, eolLength_};
}

void ReportFailure(DocumentReporter& reporter, std::u16string_view message, std::u16string_view path) {
  // Captured first, before the string work below can disturb the system's last error.
  reporter.CaptureSystemError();
  std::u16string text(message);
  text += path;
  reporter.Message(text);
}

// ---------------------------------------------------------------- TextLine

const std::u16string& TextLine::Text(DocumentReporter& reporter) {
  if (extra_ && extra_->wideText) return *extra_->wideText;
  // Outlives the call, as a reference to it is returned; an empty line thus needs no Extra.
  static const std::u16string kEmpty;
  const std::string_view raw = bytes();
  if (raw.empty()) return kEmpty;
  Extra& e = extra();
  // Empty means not decoded yet, so a line that failed is tried and reported again on the next
  // call.
  if (!e.decoded.empty()) return e.decoded;
  const KanjiCode kind = owner_->kind();
  // A converter for this one decoding, from its initial state.
  Converter converter;
  if (!DecodeLine(kind, raw, converter, e.decoded)) {
    // Drops any partial output, which would otherwise pass for the decoded text next time.
    e.decoded.clear();
    std::u16string text = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
    text += KanjiCodeName(kind);
    text += u"）。\n";
    text += owner_->path();
    text += u"\n";
    reporter.UndecodableLine(text);
  }
  return e.decoded;
}

std::uint32_t TextLine::ByteLength(bool withoutEol) const {
  if (extra_ && extra_->wideText) {
    std::size_t units = extra_->wideText->size();
    if (!withoutEol && extra_->wideEol) units += extra_->wideEol->size();
    // Two bytes a unit: "ab" with CR LF gives 8, or 4 without the line end.
    return static_cast<std::uint32_t>(2 * units);
  }
  return static_cast<std::uint32_t>(bytes().size() + (withoutEol ? 0 : eolLength_));
}

std::string TextLine::Bytes() const {
  if (!(extra_ && extra_->wideText)) {
    std::string out(bytes());
    out += eol();
    return out;
  }
  std::string out;
  out.reserve(ByteLength(false));
  AppendUtf16Le(out, *extra_->wideText);
  if (extra_->wideEol) AppendUtf16Le(out, *extra_->wideEol);
  return out;
}

void TextLine::SetBytes(const void* content, std::size_t count) {
  Extra& e = extra();
  e.replaced = true;
  e.bytes.assign(static_cast<const char*>(content), count);
  e.decoded.clear();
}

// ---------------------------------------------------------------- TextFile

TextFile::TextFile(std::u16string path, const std::uint8_t* content, std::size_t size)
    : path_(std::move(path)), size_(static_cast<std::uint32_t>(size)) {
  if (size != 0 && content) {
    data_ = ByteBuffer(size + 6);
    std::memcpy(data_.data(), content, size);
    std::memset(data_.data() + size, 0, 6);
  } else {
    size_ = 0;
  }
}

TextFile::TextFile(std::u16string path, ByteBuffer content, std::size_t size)
    : path_(std::move(path)), size_(static_cast<std::uint32_t>(size)) {
  // A buffer without room for the six zeros is not taken and the document stays empty: 10 bytes of
  // content need a buffer of at least 16.
  if (size != 0 && content.size() >= size + 6) {
    data_ = std::move(content);
    std::memset(data_.data() + size, 0, 6);
  } else {
    size_ = 0;
  }
}

TextFile::~TextFile() = default;

void TextFile::SetKind(KanjiCode kind, DocumentReporter& reporter) {
  kind_ = kind;
  prepared_.clear();  // made for the lines of another kind
  decoder_.Close();  // opened for the kind on the first replaced line
  encoder_ = EncoderFor(kind, converter_);
  const char* charset = KanjiCodeCharset(kind);
  // The text to encode is UTF-16LE already, so a kind stored that way, or one naming no charset,
  // opens no converter.
  if (*charset != '\0' && std::strcmp(charset, "UTF-16LE") != 0) {
    if (!converter_.Open(charset, "UTF-16LE")) {
      std::u16string text = u"◆変換ディスクリプタ生成エラーが発生しました。\n";
      text += path_;
      text += u"\nlibiconv_open(\"";
      text += Widen(charset);
      text += u"\", \"UTF-16LE\")";
      reporter.Message(text);
      return;  // no lines: every replacement finds its line missing
    }
  }
  // The signature never belongs to a line; it is written back in front.
  std::size_t start = std::min<std::size_t>(SignatureLength(kind), size_);
  // The cap at size_ keeps this inside a file shorter than its signature, and reads nothing from
  // an empty one.
  for (std::size_t i = 0; i < start; ++i) bom_[i] = data_.data()[i];
  bomLength_ = static_cast<std::uint32_t>(start);
  // Old records carry offsets from the previous index; references got from line() end here.
  records_.clear();
  // Offsets count from the content's start, the signature included.
  index_.Build(size_ == 0 ? nullptr : data_.data(), size_, start, kind, indexBlockLines_);
}

TextLine& TextFile::line(std::size_t index) {
  const std::size_t contentLines = index_.count();
  // With 10 content lines, index 12 is made_[2]. The index is not checked, so callers keep it
  // below lineCount().
  if (index >= contentLines) return made_[index - contentLines];
  auto it = records_.find(index);
  if (it == records_.end()) {
    const LineSpan span = index_.Find(index);
    // Map nodes do not move, so a returned reference survives the making of other records.
    it = records_.try_emplace(index, *this, span.offset, span.length, span.eolLength).first;
  }
  return it->second;
}

TextFile::LineView TextFile::lineView(std::size_t index) const {
  const std::size_t contentLines = index_.count();
  if (index >= contentLines) {
    const TextLine& made = made_[index - contentLines];
    return {made.bytes(), made.eol()};
  }
  // A record comes before the index, since its line may have been replaced.
  if (auto it = records_.find(index); it != records_.end()) return {it->second.bytes(), it->second.eol()};
  const LineSpan span = index_.Find(index);
  const char* content = reinterpret_cast<const char*>(data());
  LineView view;
  // An empty span keeps a null pointer, as TextLine::bytes() gives, so TakePrepared's address
  // comparison agrees with or without a record.
  if (span.length != 0) view.bytes = {content + span.offset, span.length};
  if (span.eolLength != 0) view.eol = {content + span.offset + span.length, span.eolLength};
  return view;
}

std::string TextFile::LineBytes(std::size_t index) const {
  const std::size_t contentLines = index_.count();
  // Goes through Bytes(), as lineView() shows nothing of a line made from text.
  if (index >= contentLines) return made_[index - contentLines].Bytes();
  if (auto it = records_.find(index); it != records_.end()) return it->second.Bytes();
  const LineView view = lineView(index);
  std::string out(view.bytes);
  out += view.eol;
  return out;
}

void TextFile::setBom(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  bom_[0] = a, bom_[1] = b, bom_[2] = c;
  // The length follows the kind, which must therefore be set first.
  bomLength_ = SignatureLength(kind_);
}

}  // namespace tarnwick
