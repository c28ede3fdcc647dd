// Results of one line judged together, the pairing with the results as they
// were searched, and the rejects that read back as the same results.
#include <gtest/gtest.h>

#include <set>

#include "job/result_formats.h"
#include "job/result_guards.h"
#include "support/files.h"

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
      Read("a.txt:3:1:x\nb.txt:3:1:x\nbad line\na.txt:3:4:y\n./a.txt:3:1:z\na.txt:4:1:x\n");
  EXPECT_EQ(GroupByLine(records), (std::vector<std::vector<std::size_t>>{{0, 3}, {1}, {4}, {5}}));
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
  };
  auto exists = [&](std::string_view p) { return files.count(std::string(p)) != 0; };
  for (const std::string& input : inputs) {
    const ResultsRead read = ReadResults(input, FormatChoice::Auto, exists);
    ASSERT_GE(read.records.size(), 2u) << input;
    std::vector<const ResultRecord*> rejected;
    for (std::size_t i = 1; i < read.records.size(); ++i) rejected.push_back(&read.records[i]);
    const std::string rejects = WriteRejects(rejected);
    const ResultsRead back = ReadResults(rejects, FormatChoice::Auto, exists);
    EXPECT_EQ(back.format, read.format) << rejects;
    ASSERT_EQ(back.records.size(), rejected.size()) << rejects;
    for (std::size_t i = 0; i < rejected.size(); ++i) {
      EXPECT_EQ(back.records[i].status, RecordStatus::Ok);
      EXPECT_EQ(back.records[i].path, rejected[i]->path);
      EXPECT_EQ(back.records[i].number, rejected[i]->number);
      EXPECT_EQ(back.records[i].text, rejected[i]->text);
    }
  }
  // Colon lines that all read as vimgrep too ("12:00") would be read back
  // as vimgrep: the caller checks and names the format.
  const ResultsRead colon = ReadResults("a.txt:1:plain\na.txt:2:12:00\n", FormatChoice::Auto, exists);
  ASSERT_EQ(colon.format, ResultFormat::Colon);
  const ResultRecord* last[] = {&colon.records[1]};
  ResultFormat detected{};
  ASSERT_TRUE(DetectFormat(WriteRejects(last), exists, detected));
  EXPECT_EQ(detected, ResultFormat::Vimgrep);
}

}  // namespace
}  // namespace tarnwick::testing
