// Replacing one line's content with new text in the file's own charset:
// only what changed is encoded anew. And the long-line rule, measured on a
// line's content as it will be written.
#include <functional>
#include <utility>

#include "detect/repertoire.h"
#include "document/line_encoders.h"
#include "document/line_splice.h"
#include "document/text_file.h"
#include "platform/utf.h"

namespace tarnwick {

std::uint32_t Cp932Weight(std::u16string_view text) {
  std::uint32_t weight = 0;
  for (char16_t unit : text) {
    if (unit >= 0x0001 && unit <= 0x007F) {
      weight += 1;
    } else if (IsCp932Char(unit)) {
      weight += 2;
    } else {
      weight += 4;  // outside code page 932, U+0000 and surrogates included
    }
  }
  return weight;
}

bool IsLongContent(KanjiCode kind, std::size_t length, const std::function<std::u16string()>& text) {
  switch (TraitsOf(kind).longLine) {
    case LongLineMeasure::StoredBytes:
      return length >= kLongLineLimit;
    case LongLineMeasure::Cp932Weight:
      // Only lines that could reach the limit are decoded for the estimate.
      return length >= kLongLineQuickBound && Cp932Weight(text()) >= kLongLineLimit;
    case LongLineMeasure::Never:
      return false;
  }
  return false;
}

bool TextFile::IsLongContent(std::string_view encoded, std::u16string_view text) const {
  return tarnwick::IsLongContent(kind_, encoded.size(), [text] { return std::u16string(text); });
}

ReplaceResult TextFile::ReplaceLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter) {
  std::string encoded;
  const ReplaceResult result = EncodeLine(number, text, reporter, encoded);
  if (result == ReplaceResult::Replaced) SetLineBytes(number, encoded);
  return result;
}

void TextFile::SetLineBytes(std::uint32_t number, std::string_view encoded) {
  line(number - 1).SetBytes(encoded.data(), encoded.size());
  modified_ = true;
}

void TextFile::HoldPrepared(std::vector<PreparedSplice> prepared) {
  prepared_ = std::move(prepared);
  preparedNext_ = 0;
}

TextFile::PreparedSplice* TextFile::TakePrepared(std::uint32_t number, std::string_view bytes,
                                                 std::u16string_view text) {
  // A line replaced since holds other bytes, no longer in the content: what
  // was prepared from its old bytes does not hold.
  auto fits = [&](const PreparedSplice& p) {
    return p.number == number && p.kind == kind_ && p.bytes.data() == bytes.data() &&
           p.bytes.size() == bytes.size() && p.text == text;
  };
  // A line passed over (refused, or not asked for after all) is looked
  // past, a few at most; one taken is not taken again.
  constexpr std::size_t kWindow = 8;
  for (std::size_t i = preparedNext_; i < prepared_.size() && i < preparedNext_ + kWindow; ++i) {
    if (!fits(prepared_[i])) continue;
    preparedNext_ = i + 1;
    prepared_[i].number = 0;
    return &prepared_[i];
  }
  return nullptr;
}

ReplaceResult TextFile::EncodeLine(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter,
                                   std::string& encoded) {
  if (!HasLine(number)) return ReplaceResult::NoSuchLine;
  const KanjiCode kind = kind_;
  if (!encoder_) encoder_ = EncoderFor(kind, converter_);
  const TextEncoder& encode = encoder_;

  // Only the span that changed is encoded (see line_splice.h); a line whose
  // bytes cannot be read piece by piece is encoded whole, as is its text. A
  // text equal to the line's own, up to mapping variants, leaves the line
  // alone.
  const std::string_view bytes = lineView(number - 1).bytes;
  SpliceResult splice;
  if (PreparedSplice* ready = TakePrepared(number, bytes, text)) {
    splice = std::move(ready->splice);
    ready->text = std::u16string();  // its room is not needed again
    if (preparedNext_ == prepared_.size()) prepared_.clear();
  } else {
    splice = SpliceLine(kind, bytes, text, encode, &decoder_);
  }
  if (splice.status == SpliceStatus::Undecodable) {
    splice.status = encode(text, splice.bytes) ? SpliceStatus::Spliced : SpliceStatus::NotEncodable;
  }
  switch (splice.status) {
    case SpliceStatus::Unchanged:
      return ReplaceResult::Unchanged;
    case SpliceStatus::Spliced:
      encoded = std::move(splice.bytes);
      return ReplaceResult::Replaced;
    case SpliceStatus::NotEncodable:
    case SpliceStatus::Undecodable:
      break;
  }
  ReportNotEncodable(number, text, reporter);
  return ReplaceResult::NotEncodable;
}

// A text that cannot be encoded is reported as it was to be converted.
void TextFile::ReportNotEncodable(std::uint32_t number, std::u16string_view text, DocumentReporter& reporter) const {
  std::u16string message = u"◆文字コードの変換に失敗しました（UTF-16LE ⇒ ";
  message += KanjiCodeName(kind_);
  message += u"）。\n";
  message += path_;
  message += u"(";
  message += Decimal(number);
  message += u"): ";
  message += text;
  if (kind_ == KC_JIS) message += u"\n";
  message += u"\n";
  reporter.Message(message);
}

ReplaceResult TextFile::EncodeEdits(std::uint32_t number, std::u16string_view present,
                                    std::span<const TextEdit> edits, std::u16string_view text,
                                    DocumentReporter& reporter, std::string& encoded) {
  if (!HasLine(number)) return ReplaceResult::NoSuchLine;
  if (!encoder_) encoder_ = EncoderFor(kind_, converter_);
  SpliceResult splice = SpliceEdits(kind_, lineView(number - 1).bytes, present, edits, encoder_, &decoder_);
  switch (splice.status) {
    case SpliceStatus::Unchanged:
      return ReplaceResult::Unchanged;
    case SpliceStatus::Spliced:
      encoded = std::move(splice.bytes);
      return ReplaceResult::Replaced;
    case SpliceStatus::Undecodable:
      return EncodeLine(number, text, reporter, encoded);
    case SpliceStatus::NotEncodable:
      break;
  }
  ReportNotEncodable(number, splice.failedEdit < edits.size() ? edits[splice.failedEdit].text : text, reporter);
  return ReplaceResult::NotEncodable;
}

}  // namespace tarnwick
