// Results of one line judged together, the pairing with the results as they
// were searched, and the rejects that read back as the same results.
#include <gtest/gtest.h>

#include <set>

#include "results/result_formats.h"
#include "results/result_guards.h"
#include "support/files.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

using V = EditVerdict;

TEST(ResultGuards, ResultsOfOneLineJudgedTogether) {
  const std::u16string line = u"old";
  const std::u16string other = u"changed by someone";
  const struct {
    const char* what;
    std::vector<std::pair<std::u16string, std::optional<std::u16string>>> edits;
    std::u16string lineAsRead;
    std::vector<V> verdicts;
  } cases[] = {
      {"one edit", {{u"new", {}}}, line, {V::Write}},
      // rg --vimgrep prints a line once per match: the edited copy wins
      // whichever it is.
      {"first copy edited", {{u"new", {}}, {u"old", {}}}, line, {V::Write, V::Duplicate}},
      {"second copy edited", {{u"old", {}}, {u"new", {}}}, line, {V::Duplicate, V::Write}},
      {"no copy edited", {{u"old", {}}, {u"old", {}}}, line, {V::Write, V::Duplicate}},
      {"same edit twice", {{u"new", {}}, {u"new", {}}, {u"old", {}}}, line, {V::Write, V::Duplicate, V::Duplicate}},
      {"two different edits", {{u"a", {}}, {u"old", {}}, {u"b", {}}}, line, {V::Conflict, V::Duplicate, V::Conflict}},
      // With the results as searched.
      {"equals its original", {{u"old", u"old"}}, other, {V::Unchanged}},
      {"edited, line as searched", {{u"new", u"old"}}, line, {V::Write}},
      {"edited, line changed since", {{u"new", u"old"}}, other, {V::Stale}},
      {"copies, line changed since", {{u"new", u"old"}, {u"old", u"old"}}, other, {V::Stale, V::Unchanged}},
      {"copies with originals", {{u"old", u"old"}, {u"new", u"old"}}, line, {V::Unchanged, V::Write}},
      {"conflict with originals", {{u"a", u"old"}, {u"b", u"old"}}, line, {V::Conflict, V::Conflict}},
  };
  for (const auto& c : cases) {
    std::vector<LineEdit> edits;
    for (const auto& [text, original] : c.edits) {
      LineEdit edit{text, {}};
      if (original) edit.original = *original;
      edits.push_back(edit);
    }
    EXPECT_EQ(JudgeLineEdits(edits, c.lineAsRead), c.verdicts) << c.what;
  }
  // A text that differs from the line only by a variant the caller folds
  // is an unedited copy, not a second edit.
  const SameText folded = [](std::u16string_view a, std::u16string_view b) {
    auto fold = [](std::u16string s) {
      for (char16_t& c : s)
        if (c == u'～') c = u'〜';
      return s;
    };
    return fold(std::u16string(a)) == fold(std::u16string(b));
  };
  const std::vector<LineEdit> variants = {{u"a～b", {}}, {u"new", {}}};
  EXPECT_EQ(JudgeLineEdits(variants, u"a〜b", folded), (std::vector<V>{V::Duplicate, V::Write}));
  EXPECT_EQ(JudgeLineEdits(variants, u"a〜b"), (std::vector<V>{V::Conflict, V::Conflict}));
}

std::vector<ResultRecord> Read(std::string_view input, std::set<std::string> files = {"a.txt", "b.txt", "x:1:y"}) {
  return ReadResults(input, FormatChoice::Auto,
                     [files](std::string_view p) { return files.count(std::string(p)) != 0; })
      .records;
}

TEST(ResultGuards, GroupedByPathAndLine) {
  const std::vector<ResultRecord> records =
      Read("a.txt:3:1:x\nb.txt:3:1:x\na.txt:3:4:y\n./a.txt:3:1:z\na.txt:4:1:x\nbad line\n");
  EXPECT_EQ(GroupByLine(records), (std::vector<std::vector<std::size_t>>{{0, 2}, {1}, {3}, {4}}));
}

// Pairing by path and line number: a result deleted from the edited copy
// is not applied, one whose text is its original's byte for byte (even
// when not UTF-8) needs no file opened.
TEST(ResultGuards, PairedWithTheResultsAsSearched) {
  const Originals originals(Read("a.txt:3:old\nx:1:y:7:old \x82\xA0\nb.txt:1:one\na.txt:3:dup\n"));
  const std::vector<ResultRecord> edited = Read("x:1:y:7:old \x82\xA0\na.txt:3:new\na.txt:9:extra\n");
  ASSERT_EQ(edited.size(), 3u);
  EXPECT_TRUE(originals.Unchanged(edited[0]));
  EXPECT_FALSE(edited[0].textIsUtf8);
  EXPECT_FALSE(originals.Unchanged(edited[1]));
  ASSERT_NE(originals.Find(edited[1]), nullptr);
  EXPECT_EQ(*originals.Find(edited[1]), "old");  // the first of two
  EXPECT_EQ(originals.Find(edited[2]), nullptr);
}

TEST(ResultGuards, MessagesNameTheLine) {
  const std::u16string ref = Reference(u"/base/a.txt", 7, u"new");
  EXPECT_EQ(ref, u"/base/a.txt(7): new");
  EXPECT_EQ(StaleMessage(ref), u"◆検索の後でファイルが変わったので置換しませんでした。\n/base/a.txt(7): new");
  EXPECT_EQ(CrLineEndsMessage(ref), u"◆the file has CR line ends; search it with `tarnwick grep`\n/base/a.txt(7): new");
  const std::u16string both[] = {ref, Reference(u"/base/a.txt", 7, u"other")};
  EXPECT_EQ(ConflictMessage(both), u"◆conflicting edits\n/base/a.txt(7): new\n/base/a.txt(7): other");
}

// Rejects read back in the same format give exactly the rejected results:
// raw records keep git's quoting, NULs and json as they were.
TEST(ResultGuards, RejectsReadBackAsTheSameResults) {
  const std::set<std::string> files = {"a.txt", "日本.txt", "x:1:y", "p (1).txt"};
  const std::string inputs[] = {
      "a.txt:1:keep\n\"\\346\\227\\245\\346\\234\\254.txt\":2:rej one\nx:1:y:3:rej two\n",
      "a.txt:1:1:keep\nx:1:y:3:5:rej\n",
      std::string("a.txt\0" "1:keep\n" "x:1:y\0" "3\0rej\n", 25),
      "p (1).txt(4): keep\np (1).txt(5): rej\n",
      R"({"type":"match","data":{"path":{"text":"a.txt"},"lines":{"text":"keep\n"},"line_number":1}})" "\n"
      R"({"type":"match","data":{"path":{"bytes":"5pel5pysLnR4dA=="},"lines":{"text":"rej\r\n"},"line_number":2}})" "\n",
      // The grouped forms name each record's file above it; VS Code's header
      // and the Emacs buffer's first lines go with the rejects.
      "# Query: x\n# Flags: RegExp\n\n3 results - 2 files\n\na.txt:\n  1: keep\n  2  rej ctx\n\nx:1:y:\n  3: rej\n\n",
      "a.txt\n1:keep\n2-rej ctx\n--\n9:rej\n\nx:1:y\n3:rej\n",
      "-*- mode: grep; default-directory: \"~/w/\" -*-\nGrep started at Thu Dec 31 23:00:00\n\ngrep -nH x\n"
      "a.txt:1:keep\na.txt-2-rej ctx\nx:1:y:3:rej\n\nGrep finished with 2 matches found at Thu Dec 31 23:00:01\n",
  };
  auto exists = [&](std::string_view p) { return files.count(std::string(p)) != 0; };
  for (const std::string& input : inputs) {
    const ResultsRead read = ReadResults(input, FormatChoice::Auto, exists);
    ASSERT_GE(read.records.size(), 2u) << input;
    std::vector<const ResultRecord*> rejected;
    for (std::size_t i = 1; i < read.records.size(); ++i) rejected.push_back(&read.records[i]);
    const std::string rejects = WriteRecords(read, rejected);
    const ResultsRead back = ReadResults(rejects, FormatChoice::Auto, exists);
    EXPECT_EQ(back.format, read.format) << rejects;
    ASSERT_EQ(back.records.size(), rejected.size()) << rejects;
    for (std::size_t i = 0; i < rejected.size(); ++i) {
      EXPECT_EQ(back.records[i].status, RecordStatus::Ok);
      EXPECT_EQ(back.records[i].path, rejected[i]->path);
      EXPECT_EQ(back.records[i].number, rejected[i]->number);
      EXPECT_EQ(back.records[i].text, rejected[i]->text);
      EXPECT_EQ(back.records[i].context, rejected[i]->context);
    }
  }
  // Colon lines that all read as vimgrep too ("12:00") would be read back
  // as vimgrep: the caller checks and names the format.
  const ResultsRead colon = ReadResults("a.txt:1:plain\na.txt:2:12:00\n", FormatChoice::Auto, exists);
  ASSERT_EQ(colon.format, ResultFormat::Colon);
  const ResultRecord* last[] = {&colon.records[1]};
  ResultFormat detected{};
  ASSERT_TRUE(DetectFormat(WriteRecords(colon, last), exists, detected));
  EXPECT_EQ(detected, ResultFormat::Vimgrep);
}


// One document's results decided at once, on real documents: the line a
// tool numbers by LF found among lines that end in CR too, and every way a
// file can change after the search refused with its reason.
class DecideForDocumentTest : public JobTest {
 public:
  struct Outcome {
    ResultAction action;
    std::uint32_t line;
    std::string text;     // Replace
    std::string message;  // Refused: the message's first line
  };

  std::vector<Outcome> Decide(std::string_view content, KanjiCode kind, std::string_view results,
                              std::string_view searched = {}) {
    auto document = Document(content, kind);
    DocumentView view;
    view.content = document->data();
    view.size = document->size();
    view.kind = kind;
    view.lineCount = document->lineCount();
    view.text = [&](std::uint32_t n) { return document->line(n - 1).Text(job); };
    view.bytes = [&](std::uint32_t n) { return std::string(document->line(n - 1).bytes()); };
    auto exists = [](std::string_view p) { return p == "f.txt"; };
    const ResultsRead read = ReadResults(results, FormatChoice::Auto, exists);
    const ResultsRead original = ReadResults(searched, FormatChoice::Auto, exists);
    const Originals originals(original.records);
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < read.records.size(); ++i) all.push_back(i);
    const auto decisions = DecideForDocument(read.records, all, NumberingOf(read.format), view,
                                             searched.empty() ? nullptr : &originals, u"/d/f.txt");
    std::vector<Outcome> out;
    for (const ResultDecision& d : decisions) {
      const std::string message = U8(d.message);
      out.push_back({d.action, d.action == ResultAction::Replace ? d.line : 0u, U8(d.text),
                     message.substr(0, message.find('\n'))});
    }
    return out;
  }
};

bool operator==(const DecideForDocumentTest::Outcome& a, const DecideForDocumentTest::Outcome& b) {
  return a.action == b.action && a.line == b.line && a.text == b.text && a.message == b.message;
}
void PrintTo(const DecideForDocumentTest::Outcome& o, std::ostream* os) {
  *os << "{" << static_cast<int>(o.action) << ", " << o.line << ", " << o.text << ", " << o.message << "}";
}

TEST_F(DecideForDocumentTest, LinesFoundAndEveryChangeSinceTheSearchRefused) {
  using A = ResultAction;
  const std::string stale = "◆検索の後でファイルが変わったので置換しませんでした。";
  const std::string crEnds = "◆the file has CR line ends; search it with `tarnwick grep`";
  const std::string noLine = "◆指定された行は存在しません。";
  const std::string file = "a\nold x\nb\n";
  const struct {
    const char* what;
    std::string content;
    KanjiCode kind;
    std::string results, searched;
    std::vector<Outcome> expected;
  } cases[] = {
      // rg -n calls "target old" line 4; it is the document's line 5, not "d".
      {"mixed line ends", "a\nb\r\nc\rd\ntarget old\n", KC_UTF8N, "f.txt:4:target new\nf.txt:3:c\rnew\n", "",
       {{A::Replace, 5, "target new", ""}, {A::Refused, 0, "", crEnds}}},
      {"own numbering", "a\nb\r\nc\rd\n", KC_UTF8N, "f.txt(4): D\n", "", {{A::Replace, 4, "D", ""}}},
      {"as searched", file, KC_UTF8N, "f.txt:2:new x\nf.txt:3:b\n", "f.txt:2:old x\nf.txt:3:b\n",
       {{A::Replace, 2, "new x", ""}, {A::NotWritten, 0, "", ""}}},
      {"line inserted above", "ins\n" + file, KC_UTF8N, "f.txt:2:new x\n", "f.txt:2:old x\n",
       {{A::Refused, 0, "", stale}}},
      {"edited by someone else", "a\nold y\nb\n", KC_UTF8N, "f.txt:2:new x\n", "f.txt:2:old x\n",
       {{A::Refused, 0, "", stale}}},
      // Nothing after the last line end: there is no line 2.
      {"truncated after line 1", "a\n", KC_UTF8N, "f.txt:2:new x\n", "f.txt:2:old x\n", {{A::Refused, 0, "", noLine}}},
      {"truncated within line 1", "a", KC_UTF8N, "f.txt:2:new x\n", "f.txt:2:old x\n", {{A::Refused, 0, "", noLine}}},
      // Our own search prints every kind decoded, so an original in UTF-8
      // that reads as the line's text is the line as searched, whatever
      // the file's charset; one that reads otherwise is stale.
      {"own colon results of an EUC-JP file", Encode("a\nold あ\n", "EUC-JP"), KC_EUC, "f.txt:2:new あ\n",
       "f.txt:2:old あ\n", {{A::Replace, 2, "new あ", ""}}},
      {"own colon results, line edited since", Encode("a\nold い\n", "CP932"), KC_SJIS, "f.txt:2:new あ\n",
       "f.txt:2:old あ\n", {{A::Refused, 0, "", stale}}},
      {"own results of a CP932 file, unedited", Encode("old あ\n", "CP932"), KC_SJIS, "f.txt:1:old あ\n",
       "f.txt:1:old あ\n", {{A::NotWritten, 0, "", ""}}},
      {"signature as grep prints it", "\xEF\xBB\xBFold x\nb\n", KC_UTF8, "f.txt:1:new x\n", "f.txt:1:\xEF\xBB\xBFold x\n",
       {{A::Replace, 1, "new x", ""}}},
      // The signature in the result's text is no text: line 1 is given its
      // own text (the run finds it unchanged), an edited one is written
      // without it.
      {"signature in the text, unedited", "\xEF\xBB\xBFold x\r\nb\r\n", KC_UTF8, "f.txt:1:\xEF\xBB\xBFold x\n",
       "", {{A::Replace, 1, "old x", ""}}},
      {"signature in the text, edited", "\xEF\xBB\xBFold x\r\nb\r\n", KC_UTF8, "f.txt:1:\xEF\xBB\xBFnew x\n",
       "f.txt:1:\xEF\xBB\xBFold x\n", {{A::Replace, 1, "new x", ""}}},
      {"signature in the own paren results", "\xEF\xBB\xBFold x\nb\n", KC_UTF8, "f.txt(1): \xEF\xBB\xBFnew x\n",
       "f.txt(1): \xEF\xBB\xBFold x\n", {{A::Replace, 1, "new x", ""}}},
      // rg prints UTF-16 as UTF-8: such a line can only be compared as text.
      {"re-encoded to UTF-16, same text", Encode("\xEF\xBB\xBF" + file, "UTF-16LE"), KC_UTF16LE, "f.txt:2:new x\n",
       "f.txt:2:old x\n", {{A::Replace, 2, "new x", ""}}},
      // grep printed a CP932 file's bytes: they are what the line must hold.
      {"legacy bytes as searched", "a\r\nold \x82\xA0\r\n", KC_SJIS, "f.txt:2:new あ\n",
       "f.txt:2:old \x82\xA0\n", {{A::Replace, 2, "new あ", ""}}},
      {"legacy file re-encoded", "a\r\nold あ\r\n", KC_UTF8N, "f.txt:2:new あ\n", "f.txt:2:old \x82\xA0\n",
       {{A::Refused, 0, "", stale}}},
      {"legacy bytes unedited", "a\r\nold \x82\xA0\r\n", KC_SJIS, "f.txt:2:old \x82\xA0\n",
       "f.txt:2:old \x82\xA0\n", {{A::NotWritten, 0, "", ""}}},
      // Without the search to compare, a legacy line's bytes left as they
      // were are a copy with nothing to write (rg -C prints every context
      // line so); edited, they are no text to write.
      {"legacy bytes, no search to compare", "old \x82\xA0\n", KC_SJIS, "f.txt:1:old \x82\xA0\n", "",
       {{A::NotWritten, 0, "", ""}}},
      {"legacy bytes edited, no search to compare", "old \x82\xA0\n", KC_SJIS, "f.txt:1:new \x82\xA0\n", "",
       {{A::Refused, 0, "", "◆the text is not UTF-8; nothing was replaced"}}},
      // rg --vimgrep: one line twice; the edited copy is written once.
      {"vimgrep copies", "old x old\n", KC_UTF8N, "f.txt:1:1:old x old\nf.txt:1:7:new x old\n", "",
       {{A::GivesWay, 0, "", ""}, {A::Replace, 1, "new x old", ""}}},
      {"conflicting edits", file, KC_UTF8N, "f.txt:2:one\nf.txt:2:two\n", "",
       {{A::Refused, 0, "", "◆conflicting edits"}, {A::Refused, 0, "", ""}}},
      {"beyond the end", file, KC_UTF8N, "f.txt:9:x\n", "", {{A::Refused, 0, "", noLine}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decide(c.content, c.kind, c.results, c.searched), c.expected) << c.what;
}

}  // namespace
}  // namespace tarnwick::testing
