// The search of `tarnwick replace`: the needle finds the lines worth
// decoding, the matcher the matches, the template their replacements.
#include "search/replace_search.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::search {
namespace {

std::string KindText(KanjiCode kind) {
  std::string name;
  for (const char16_t* k = KanjiCodeName(kind); *k; ++k) name += static_cast<char>(*k);
  return name;
}

}  // namespace

void ReplaceSearcher::Search(const std::string& path, FileChanges& out) {
  std::string problem;
  const bool gated = prefilter_ && prefilter_->usable() && !verbose_;
  const ReadOutcome outcome = ReadSearchDocument(path, doc_, problem, gated ? prefilter_ : nullptr, hints_);
  if (outcome == ReadOutcome::Passed) return;
  out.kind = doc_.kind;
  if (verbose_ && doc_.hint && doc_.hintVerdict != HintVerdict::Taken)
    out.err += "tarnwick replace: " + path + ": " + doc_.hint->origin + " passed over: " +
               HintVerdictText(doc_.hintVerdict) + "\n";
  if (outcome == ReadOutcome::Failed) {
    out.err += "tarnwick replace: " + path + ": " + problem + "\n";
    out.failed = true;
    return;
  }
  if (outcome == ReadOutcome::NotText) {
    if (verbose_) out.err += "tarnwick replace: " + path + ": binary (" + KindText(doc_.kind) + "), skipped\n";
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(doc_.content);
  const std::optional<std::string> needle = needles_.For(doc_.kind, doc_.content, doc_.size);
  if (needle && (doc_.size == 0 || !memmem(bytes, doc_.size, needle->data(), needle->size()))) return;
  const auto& lines = doc_.Lines();

  std::size_t next = 0;
  auto nextCandidate = [&]() -> std::size_t {
    if (next >= lines.size()) return lines.size();
    if (!needle) return next;
    const std::size_t from = lines[next].offset;
    if (from >= doc_.size) return lines.size();
    const void* hit = memmem(bytes + from, doc_.size - from, needle->data(), needle->size());
    if (!hit) return lines.size();
    const auto at = static_cast<std::uint32_t>(static_cast<const char*>(hit) - bytes);
    const auto it = std::upper_bound(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end(), at,
                                     [](std::uint32_t offset, const LineSpan& l) { return offset < l.offset; });
    return static_cast<std::size_t>(it - lines.begin()) - 1;
  };
  std::vector<LineReplacement> replacements;
  for (std::size_t i = nextCandidate(); i < lines.size(); next = i + 1, i = nextCandidate()) {
    const LineSpan& l = lines[i];
    const std::string_view raw(bytes ? bytes + l.offset : "", l.length);
    const char* why = "";
    const std::string where = path + "(" + std::to_string(i + 1) + "): ";
    switch (decoder_.Decode(doc_.kind, raw, text_, why)) {
      case LineDecoder::Result::Undecodable:
        out.err += "tarnwick replace: " + where + "cannot be decoded as " + KindText(doc_.kind) + "; not searched\n";
        continue;
      case LineDecoder::Result::Unprintable:
        out.err += "tarnwick replace: " + where + why + "; not searched\n";
        continue;
      case LineDecoder::Result::Text:
        break;
    }
    const LineMatch matched = ReplaceMatches(matcher_, replacement_, preserveCase_, text_, replacements);
    if (matched == LineMatch::TooComplex) {
      out.err += "tarnwick replace: " + where + "the pattern is too costly to match on this line\n";
      out.failed = true;
      continue;
    }
    if (matched == LineMatch::None) continue;
    // A match replaced by its own text changes nothing: such lines are left.
    const bool changes = std::any_of(replacements.begin(), replacements.end(), [&](const LineReplacement& r) {
      return std::string_view(text_).substr(r.begin, r.end - r.begin) != r.text;
    });
    if (!changes) continue;
    LineChange& change = out.lines.emplace_back();
    change.number = static_cast<std::uint32_t>(i + 1);
    change.bytes.assign(raw);
    change.text = text_;
    change.replacements = std::move(replacements);
    replacements.clear();
  }
}

}  // namespace tarnwick::search
