// The search of `tarnwick replace`: the needle finds the lines worth
// decoding, the matcher the matches, the template their replacements.
#include "search/replace_search.h"
#include "search/messages.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::search {
namespace {

// Each 16-bit unit is cut to its low byte, which gives the right text only for a name in ASCII.
std::string KindText(KanjiCode kind) {
  std::string name;
  for (const char16_t* k = KanjiCodeName(kind); *k; ++k) name += static_cast<char>(*k);
  return name;
}

}  // namespace

void ReplaceSearcher::Search(const std::string& path, FileChanges& out) {
  // The outcome of the read is not asked for here: whichever way SearchRead ended, the mapping is
  // checked once it has finished with the bytes.
  SearchRead(path, out);
  // Cut by another program while it was searched: no line of it is known.
  if (doc_.mapping.Cut()) {
    // Lines and messages gathered so far are dropped together, so the one message below is all the
    // caller gets for this file.
    out = {};
    out.err = "tarnwick replace: " + path + ": " +
              Translated(N_("cut short while it was read (another program changed it); not replaced")) + "\n";
    out.failed = true;
  }
}

void ReplaceSearcher::SearchRead(const std::string& path, FileChanges& out) {
  std::string problem;
  // A verbose run reports binaries and hints passed over, and a file turned away by the prefilter
  // returns before either message, so verbose goes without it.
  const bool gated = prefilter_ && prefilter_->usable() && !verbose_;
  const ReadOutcome outcome = ReadSearchDocument(path, doc_, problem, gated ? prefilter_ : nullptr, hints_);
  if (outcome == ReadOutcome::Passed) return;
  out.kind = doc_.kind;
  if (verbose_ && doc_.hint && doc_.hintVerdict != HintVerdict::Taken)
    out.err += "tarnwick replace: " + path + ": " + HintPassedOver(doc_.hint->origin, doc_.hintVerdict) + "\n";
  if (outcome == ReadOutcome::Failed) {
    out.err += "tarnwick replace: " + path + ": " + problem + "\n";
    out.failed = true;
    return;
  }
  if (outcome == ReadOutcome::NotText) {
    if (verbose_) out.err += "tarnwick replace: " + path + ": " + Translated(N_("binary ({kind}), skipped"), {{"kind", KindText(doc_.kind)}}) + "\n";
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(doc_.content);
  // With no needle here, each line becomes a candidate and is decoded.
  const std::optional<std::string> needle = needles_.For(doc_.kind, doc_.content, doc_.size);

  // As the search finds them: the next line holding the needle (or the
  // next line), its number from the line ends counted up to it.
  std::size_t next = 0, counted = 0;
  // Counts the line ends in front of `counted`; each round adds only the stretch since the
  // previous candidate, so the file is not counted again from its start.
  std::uint64_t linesBefore = 0;
  bool ended = false;
  auto nextCandidate = [&]() -> std::optional<LineSpan> {
    if (ended) return std::nullopt;
    if (!needle) return LineFrom(doc_, next);
    if (next >= doc_.size) return std::nullopt;
    const std::uint8_t* hit = FindNeedle(doc_.content + next, doc_.size - next, *needle, needles_.caseless());
    if (!hit) return std::nullopt;
    // The hit may lie anywhere within its line, so it is widened to the whole line before
    // decoding.
    return LineAt(doc_, static_cast<std::size_t>(hit - doc_.content), next);
  };
  std::vector<LineReplacement> replacements;
  for (std::optional<LineSpan> candidate; (candidate = nextCandidate());) {
    const LineSpan l = *candidate;
    // Position and count move on before anything below can `continue`, so a line that is skipped
    // is neither offered again nor lost from the numbering.
    next = static_cast<std::size_t>(l.offset) + l.length + l.eolLength;
    ended = l.eolLength == 0;
    linesBefore += CountLineEnds(doc_, counted, l.offset);
    counted = l.offset;
    const std::uint64_t i = linesBefore;  // the line's index, from 0
    // An empty view still gets a valid pointer when the content is null.
    const std::string_view raw(bytes ? bytes + l.offset : "", l.length);
    const char* why = "";
    const std::string where = path + "(" + std::to_string(i + 1) + "): ";
    switch (decoder_.Decode(doc_.kind, raw, text_, why)) {
      case LineDecoder::Result::Undecodable:
        out.err += "tarnwick replace: " + where +
                   Translated(N_("cannot be decoded as {kind}; not searched"), {{"kind", KindText(doc_.kind)}}) + "\n";
        continue;
      case LineDecoder::Result::Unprintable:
        out.err += "tarnwick replace: " + where + Translated(N_("{why}; not searched"), {{"why", Translated(why)}}) + "\n";
        continue;
      case LineDecoder::Result::Text:
        break;
    }
    const LineMatch matched = ReplaceMatches(matcher_, replacement_, preserveCase_, text_, replacements);
    if (matched == LineMatch::TooComplex) {
      out.err += "tarnwick replace: " + where + Translated(N_("the pattern is too costly to match on this line")) + "\n";
      // The file is marked failed, but its other lines are still searched and their changes kept.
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
    // A copy, because `raw` points into doc_, which the next file searched reuses.
    change.bytes.assign(raw);
    change.text = text_;
    // One differing replacement is enough to keep the line, and then all its matches are stored,
    // those replaced by their own text included.
    change.replacements = std::move(replacements);
    replacements.clear();
  }
}

}  // namespace tarnwick::search
