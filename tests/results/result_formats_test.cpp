// Reading the results of grep, rg and git grep: each format's fields, paths
// that hold ":" or "(" found by the file they name, git's quoting, rg's json,
// context lines, the grouped and editor forms, and the choice of format from
// the first result lines.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "results/result_formats.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

PathExists Existing(std::set<std::string> paths) {
  return [paths = std::move(paths)](std::string_view path) { return paths.count(std::string(path)) != 0; };
}

struct Expected {
  RecordStatus status;
  const char* path;
  std::uint32_t number;
  const char* text;
};

void ExpectRecord(const ResultRecord& r, const Expected& e, const std::string& where) {
  EXPECT_EQ(r.status, e.status) << where;
  if (e.status != RecordStatus::Ok) return;
  EXPECT_EQ(r.path, e.path) << where;
  EXPECT_EQ(r.number, e.number) << where;
  EXPECT_EQ(r.text, e.text) << where;
}

// One record in each format as the producers print it (captured from grep
// 3.8, ripgrep 13 and git 2.39), with the files that exist.
TEST(ResultFormats, RecordsOfEachFormat) {
  using S = RecordStatus;
  const std::set<std::string> files = {"a:b/c:1:d.txt", "dir (x)/f(2).txt", "sp ace/x:2:y.txt",
                                       "日本/ファイル 名.txt", "a\tb\"c\\d.txt", "a", "a:3", "plain.txt"};
  const struct {
    FormatChoice format;
    std::string input;
    Expected expected;
  } cases[] = {
      // paren: the path ends at the "(" whose number names an existing file.
      {FormatChoice::Paren, "dir (x)/f(2).txt(2): old y", {S::Ok, "dir (x)/f(2).txt", 2, "old y"}},
      {FormatChoice::Paren, "plain.txt(007): f(1): g", {S::Ok, "plain.txt", 7, "f(1): g"}},
      {FormatChoice::Paren, "plain.txt(3): ", {S::Ok, "plain.txt", 3, ""}},
      {FormatChoice::Paren, "missing(1).txt(4): x", {S::Ok, "missing(1).txt", 4, "x"}},
      {FormatChoice::Paren, "plain.txt(0): x", {S::BadFormat, "", 0, ""}},
      {FormatChoice::Paren, "plain.txt(12):x", {S::BadFormat, "", 0, ""}},
      // colon: grep -rn, rg -n, git grep -n; the CR of a CR LF file's line goes.
      {FormatChoice::Colon, "a:b/c:1:d.txt:2:old two", {S::Ok, "a:b/c:1:d.txt", 2, "old two"}},
      {FormatChoice::Colon, "sp ace/x:2:y.txt:3:old", {S::Ok, "sp ace/x:2:y.txt", 3, "old"}},
      {FormatChoice::Colon, "./dir (x)/f(2).txt:2:old y\r", {S::Ok, "./dir (x)/f(2).txt", 2, "old y"}},
      {FormatChoice::Colon, "plain.txt:9:12:00 meeting", {S::Ok, "plain.txt", 9, "12:00 meeting"}},
      {FormatChoice::Colon, "a:3:4:x", {S::Ambiguous, "", 0, ""}},
      {FormatChoice::Colon, "gone:1:x:2:y", {S::Ok, "gone", 1, "x:2:y"}},  // none exists: the first
      {FormatChoice::Colon, "no numbers: here", {S::BadFormat, "", 0, ""}},
      {FormatChoice::Colon,
       "\"\\346\\227\\245\\346\\234\\254/\\343\\203\\225\\343\\202\\241\\343\\202\\244\\343\\203\\253 "
       "\\345\\220\\215.txt\":4:old target",
       {S::Ok, "日本/ファイル 名.txt", 4, "old target"}},
      {FormatChoice::Colon, "\"a\\tb\\\"c\\\\d.txt\":1:x", {S::Ok, "a\tb\"c\\d.txt", 1, "x"}},
      // vimgrep: rg --vimgrep, git grep -n --column.
      {FormatChoice::Vimgrep, "a:b/c:1:d.txt:2:1:old two", {S::Ok, "a:b/c:1:d.txt", 2, "old two"}},
      {FormatChoice::Vimgrep, "plain.txt:5:3:  old:9:x", {S::Ok, "plain.txt", 5, "  old:9:x"}},
      {FormatChoice::Vimgrep, "plain.txt:5:old", {S::BadFormat, "", 0, ""}},
      // null: grep -Z and rg -0 ("N:"), git grep -z ("N\0").
      {FormatChoice::Null, std::string("a:3\0" "12:x:1:y", 12), {S::Ok, "a:3", 12, "x:1:y"}},
      {FormatChoice::Null, std::string("a:3\0" "12\0" "x:y", 10), {S::Ok, "a:3", 12, "x:y"}},
      {FormatChoice::Null, std::string("a:3\0" "12\0" "5\0" "x", 10), {S::Ok, "a:3", 12, "x"}},
      {FormatChoice::Null, std::string("a:3\0" "x:1", 7), {S::BadFormat, "", 0, ""}},
      {FormatChoice::Null, "a:3:1:x", {S::BadFormat, "", 0, ""}},
  };
  for (const auto& c : cases) {
    const ResultsRead read = ReadResults(c.input, c.format, Existing(files));
    ASSERT_EQ(read.records.size(), 1u) << Hex(c.input);
    ExpectRecord(read.records[0], c.expected, Hex(c.input));
  }
  const ResultsRead ambiguous = ReadResults("a:3:4:x", FormatChoice::Colon, Existing(files));
  EXPECT_EQ(ambiguous.records[0].candidates, (std::vector<std::string>{"a", "a:3"}));
  EXPECT_EQ(U8(RecordProblemMessage(ambiguous.records[0])),
            "◆ambiguous path: more than one file fits this line; nothing was replaced\na:3:4:x\na\na:3");
}

// rg --json: paths and lines as text or base64 bytes, the line end removed,
// context lines read as lines to edit, the messages that are no line passed over, and what cannot be a hit refused.
TEST(ResultFormats, RipgrepJson) {
  const std::string input =
      R"({"type":"begin","data":{"path":{"text":"a:b/c:1:d.txt"}}})" "\n"
      R"({"type":"match","data":{"path":{"text":"a:b/c:1:d.txt"},"lines":{"text":"old two\n"},"line_number":2,"absolute_offset":4,"submatches":[{"match":{"text":"old"},"start":0,"end":3}]}})" "\n"
      R"({"type":"match","data":{"path":{"text":"dir (x)/f(2).txt"},"lines":{"text":"old y\r\n"},"line_number":2,"absolute_offset":3,"submatches":[]}})" "\n"
      R"({"type":"match","data":{"path":{"text":"sjis.txt"},"lines":{"bytes":"b2xkIIKgCg=="},"line_number":1,"absolute_offset":0,"submatches":[]}})" "\n"
      R"({"type":"match","data":{"path":{"bytes":"gqAudHh0"},"lines":{"text":"\u65e5\t\"x\"\n"},"line_number":3,"submatches":[]}})" "\n"
      R"({"type":"context","data":{"path":{"text":"m.txt"},"lines":{"text":"ctx\n"},"line_number":1,"submatches":[]}})" "\n"
      R"({"type":"match","data":{"path":{"text":"m.txt"},"lines":{"text":"old1\nold2\n"},"line_number":2,"submatches":[]}})" "\n"
      R"({"type":"match","data":{"path":{"text":"m.txt"},"lines":{"text":"x\n"},"line_number":null,"submatches":[]}})" "\n"
      R"({"type":"match","data":{"path":{"text":"m.txt"},"lines":{"bytes":"not base64!"},"line_number":1}})" "\n"
      R"({"type":"other","data":{}})" "\n"
      R"({"type":"match", broken)" "\n"
      R"({"type":"end","data":{"path":{"text":"m.txt"},"binary_offset":null,"stats":{}}})" "\n"
      R"({"data":{"elapsed_total":{"human":"0.04s","nanos":1,"secs":0},"stats":{}},"type":"summary"})" "\n";
  const ResultsRead read = ReadResults(input, FormatChoice::Auto, Existing({}));
  ASSERT_EQ(read.format, ResultFormat::Json);
  using S = RecordStatus;
  const Expected expected[] = {
      {S::Ok, "a:b/c:1:d.txt", 2, "old two"}, {S::Ok, "dir (x)/f(2).txt", 2, "old y"},
      {S::Ok, "sjis.txt", 1, "old \x82\xA0"}, {S::Ok, "\x82\xA0.txt", 3, "日\t\"x\""},
      {S::Ok, "m.txt", 1, "ctx"},             {S::MultiLine, "", 0, ""},              {S::BadFormat, "", 0, ""},
      {S::BadFormat, "", 0, ""},              {S::BadFormat, "", 0, ""},
      {S::BadFormat, "", 0, ""},
  };
  ASSERT_EQ(read.records.size(), std::size(expected));
  for (std::size_t i = 0; i < read.records.size(); ++i)
    ExpectRecord(read.records[i], expected[i], std::string(read.records[i].raw));
  EXPECT_FALSE(read.records[2].textIsUtf8);
  EXPECT_TRUE(read.records[3].textIsUtf8);
  EXPECT_TRUE(read.records[4].context);
}

// Auto: lines that read as one format only decide it; a line that reads as
// more than one leaves the choice to the others.
TEST(ResultFormats, AutoChoosesFromTheFirstResultLines) {
  const std::set<std::string> files = {"x.c", "x.c:10:foo", "a.txt", "dir (x)/f(2).txt"};
  const struct {
    std::string input;
    std::set<std::string> exists;
    ReadStatus status;
    ResultFormat format;
  } cases[] = {
      {"dir (x)/f(2).txt(2): old y\n", files, ReadStatus::Ok, ResultFormat::Paren},
      {"a.txt:2:old\n", files, ReadStatus::Ok, ResultFormat::Colon},
      {"a.txt:2:5:old\na.txt:2:9:old\n", files, ReadStatus::Ok, ResultFormat::Vimgrep},
      // "12:00" reads both ways; the second line reads only as colon.
      {"a.txt:2:12:00 x\na.txt:3:plain\n", files, ReadStatus::Ok, ResultFormat::Colon},
      {std::string("a.txt\0" "2:old\n", 12), files, ReadStatus::Ok, ResultFormat::Null},
      {"{\"type\":\"match\",\"data\":{}}\n", files, ReadStatus::Ok, ResultFormat::Json},
      // A json search without a hit has nothing to apply.
      {"{\"type\":\"begin\",\"data\":{}}\n", files, ReadStatus::NoResults, ResultFormat::Json},
      {"{a}.txt(2): x\n", files, ReadStatus::Ok, ResultFormat::Paren},
      // paren's path "x.c:10:foo" does not exist; colon's "x.c" does.
      {"x.c:10:foo(3): bar\n", {"x.c"}, ReadStatus::Ok, ResultFormat::Colon},
      {"x.c:10:foo(3): bar\n", files, ReadStatus::AmbiguousFormat, ResultFormat::Paren},
      {"x.c:10:foo(3): bar\nx.c:11:baz\n", files, ReadStatus::Ok, ResultFormat::Colon},
      // Lines that are no result (a tool's notice) are passed over.
      {"Binary file b matches\n--\na.txt:2:old\n", files, ReadStatus::Ok, ResultFormat::Colon},
      {"\xEF\xBB\xBF" "a.txt(2): x\r\n", files, ReadStatus::Ok, ResultFormat::Paren},
      {"\n\r\n\n", files, ReadStatus::NoResults, ResultFormat::Paren},
  };
  for (const auto& c : cases) {
    const ResultsRead read = ReadResults(c.input, FormatChoice::Auto, Existing(c.exists));
    EXPECT_EQ(read.status, c.status) << Hex(c.input);
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(read.format, c.format) << Hex(c.input);
    }
  }
  // The notice is kept as a refused record, so that nothing is dropped unseen.
  const ResultsRead notice = ReadResults("Binary file b matches\na.txt:2:old\n", FormatChoice::Auto, Existing(files));
  ASSERT_EQ(notice.records.size(), 2u);
  EXPECT_EQ(notice.records[0].status, RecordStatus::BadFormat);
  EXPECT_EQ(notice.records[1].position, 2u);
}

// Every path is asked once, however many results name it.
TEST(ResultFormats, EachPathAskedOnce) {
  std::map<std::string, int> asked;
  PathExists exists = [&](std::string_view path) {
    ++asked[std::string(path)];
    return path == "a:1:b";
  };
  std::string input;
  for (int i = 1; i <= 50; ++i) input += "a:1:b:" + std::to_string(i) + ":x\n";
  const ResultsRead read = ReadResults(input, FormatChoice::Auto, exists);
  ASSERT_EQ(read.format, ResultFormat::Colon);
  ASSERT_EQ(read.records.size(), 50u);
  EXPECT_EQ(read.records[49].path, "a:1:b");
  for (const auto& [path, count] : asked) EXPECT_EQ(count, 1) << path;
}

// A name may hold line feeds, which no producer quotes: a record whose path
// could end a name begun on the line before is refused, naming both lines.
// In null results the name runs to its NUL, line feeds and all.
TEST(ResultFormats, RecordsThatMayContinueTheLineBefore) {
  using S = RecordStatus;
  using namespace std::string_literals;
  const std::set<std::string> files = {"a.txt", "b.txt", "x\n/etc/rc", "/etc/rc", "n\nm", "a.txt:1:x\n/etc/rc"};
  const struct {
    FormatChoice format;
    std::string input;
    std::vector<S> expected;
  } cases[] = {
      {FormatChoice::Colon, "a.txt:1:x\nb.txt:2:y\n", {S::Ok, S::Ok}},
      // "x", its line feed and the next path name a file.
      {FormatChoice::Colon, "a.txt:1:x\n/etc/rc:3:evil\n", {S::Ok, S::MayContinue}},
      {FormatChoice::Colon, "x\n/etc/rc:3:evil\n", {S::BadFormat, S::MayContinue}},
      {FormatChoice::Vimgrep, "x\n/etc/rc:3:1:evil\n", {S::BadFormat, S::MayContinue}},
      {FormatChoice::Paren, "x\n/etc/rc(3): evil\r\n", {S::BadFormat, S::MayContinue}},
      // The editor's own form holds no such name: a line that is no result
      // is refused on its own.
      {FormatChoice::Paren, "notice\na.txt(1): x\n", {S::BadFormat, S::Ok}},
      // After a line that reads as no result, a record may be its end, and
      // so may the one after a record refused so.
      {FormatChoice::Colon, "notice\na.txt:1:x\nb.txt:2:y\n", {S::BadFormat, S::MayContinue, S::MayContinue}},
      {FormatChoice::Colon, "a.txt:1:x\n--\nb.txt:2:y\n", {S::Ok, S::Ok}},
      {FormatChoice::Null, "x\n/etc/rc\0" "3:evil\nn\nm\0" "1:y\n"s, {S::Ok, S::Ok}},
  };
  for (const auto& c : cases) {
    const ResultsRead read = ReadResults(c.input, c.format, Existing(files));
    ASSERT_EQ(read.records.size(), c.expected.size()) << Hex(c.input);
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(read.records[i].status, c.expected[i]) << Hex(c.input) << " record " << i;
  }
  const std::string nullInput = "x\n/etc/rc\0" "3:evil\n"s;
  const ResultsRead null = ReadResults(nullInput, FormatChoice::Auto, Existing(files));
  ASSERT_EQ(null.format, ResultFormat::Null);
  ASSERT_EQ(null.records.size(), 1u);
  EXPECT_EQ(null.records[0].path, "x\n/etc/rc");
  const ResultsRead refused = ReadResults("x\n/etc/rc:3:evil\n", FormatChoice::Colon, Existing(files));
  EXPECT_EQ(U8(RecordProblemMessage(refused.records[1])).substr(U8(RecordProblemMessage(refused.records[1])).find('\n')),
            "\nx\n/etc/rc:3:evil");
}

TEST(ResultFormats, QuotingAndBase64Errors) {
  std::string out;
  std::size_t taken = 0;
  for (const char* bad : {"\"open", "\"bad \\9xx\"", "\"short \\34", "\"\\400\"", "no quote"})
    EXPECT_FALSE(UnquoteC(bad, out, taken)) << bad;
  ASSERT_TRUE(UnquoteC("\"\\a\\b\\f\\v\\r\\n\\101\":rest", out, taken));
  EXPECT_EQ(out, "\a\b\f\v\r\nA");
  EXPECT_EQ(taken, 18u);
  for (const char* bad : {"abc", "ab=c", "a===", "ab==cd==", "ab$="}) EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
  ASSERT_TRUE(DecodeBase64("", out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(DecodeBase64("/+8A", out));
  EXPECT_EQ(out, std::string("\xFF\xEF\x00", 3));
  ASSERT_TRUE(DecodeBase64("YQ==", out));
  EXPECT_EQ(out, "a");
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

struct Seen {
  const char* path;
  std::uint32_t number;
  const char* text;
  bool context;
};

// Context lines in each line form, and the forms whose records take their
// file from a line above them; lines that are no records are passed over.
TEST(ResultFormats, ContextLinesAndGroupedForms) {
  const struct {
    FormatChoice format;
    std::string input;
    std::set<std::string> exists;
    std::vector<Seen> seen;  // the Ok records, in order
    std::size_t refused;     // records not Ok
  } cases[] = {
      {FormatChoice::Paren, "a.txt(3):- ctx\n--\na.txt(4): hit\n", {"a.txt"}, {{"a.txt", 3, "ctx", true}, {"a.txt", 4, "hit", false}}, 0},
      // A context line's text may read as a hit of a longer path: the file
      // that exists tells.
      {FormatChoice::Paren, "a(1):- f(2): g\n", {"a"}, {{"a", 1, "f(2): g", true}}, 0},
      {FormatChoice::Paren, "a(1):- f(2): g\n", {"a(1):- f"}, {{"a(1):- f", 2, "g", false}}, 0},
      {FormatChoice::Colon, "a-b.txt-3-x-1-y\nlog-2024-01.txt:3:x\n", {"a-b.txt", "log-2024-01.txt"},
       {{"a-b.txt", 3, "x-1-y", true}, {"log-2024-01.txt", 3, "x", false}}, 0},
      // With no file to tell, the hit's reading comes first.
      {FormatChoice::Colon, "x-1-y:2:z\n", {}, {{"x-1-y", 2, "z", false}}, 0},
      {FormatChoice::Null, std::string("a\0" "3-x\n", 6), {}, {{"a", 3, "x", true}}, 0},
      {FormatChoice::Auto,
       "# Query: t\n# Flags: RegExp\n# ContextLines: 1\n\n3 results - 1 file\n\nd/a b:c.txt:\n   9: hit\n  10  ctx\n"
       "  11:\n  12\n\n",
       {"d/a b:c.txt"},
       {{"d/a b:c.txt", 9, "hit", false}, {"d/a b:c.txt", 10, "ctx", true}, {"d/a b:c.txt", 11, "", false},
        {"d/a b:c.txt", 12, "", true}},
       0},
      {FormatChoice::CodeSearch, "  3: no file above\nx.txt:\n  4:x\n", {}, {}, 2},
      {FormatChoice::Auto, "a.txt\n1:x\n2-y\n--\n9:z\n\n2024-b.txt\n3:w\n", {"a.txt", "2024-b.txt"},
       {{"a.txt", 1, "x", false}, {"a.txt", 2, "y", true}, {"a.txt", 9, "z", false}, {"2024-b.txt", 3, "w", false}},
       0},
      // --column: taken only when every hit has it.
      {FormatChoice::Heading, "a.txt\n1:5:x\n2-y\n", {}, {{"a.txt", 1, "x", false}, {"a.txt", 2, "y", true}}, 0},
      {FormatChoice::Heading, "a.txt\n1:12:00 x\n2:plain\n", {}, {{"a.txt", 1, "12:00 x", false}, {"a.txt", 2, "plain", false}}, 0},
      {FormatChoice::Auto, "a b.txt|3 col 5|  text\nx|y.txt|2| t\n|| --\n", {"a b.txt", "x|y.txt"},
       {{"a b.txt", 3, " text", false}, {"x|y.txt", 2, "t", false}}, 0},
      // A saved Emacs buffer: its header (with a command that reads as a
      // result) and footer (whose time does too) are no records.
      {FormatChoice::Auto,
       "-*- mode: grep; default-directory: \"~/src/\" -*-\nGrep started at Thu Dec 31 23:00:00\n\n"
       "grep -nH -e a.txt:1:x .\na.txt:2:y\na.txt-3-z\n\nGrep finished with 1 match found at Thu Dec 31 23:00:01\n",
       {"a.txt"}, {{"a.txt", 2, "y", false}, {"a.txt", 3, "z", true}}, 0},
      {FormatChoice::Auto,
       "-*- mode: grep; default-directory: \"/w/\" -*-\nGrep started at Thu Dec 31 23:00:00\n\ngrep --null x\n" +
           std::string("a.txt\0" "2:y\n", 10) + "\nGrep exited abnormally with code 2 at Thu Dec 31 23:00:01\n",
       {"a.txt"}, {{"a.txt", 2, "y", false}}, 0},
  };
  for (const auto& c : cases) {
    const ResultsRead read = ReadResults(c.input, c.format, Existing(c.exists));
    std::size_t ok = 0, refused = 0;
    for (const ResultRecord& r : read.records) {
      if (r.status != RecordStatus::Ok) {
        ++refused;
        continue;
      }
      ASSERT_LT(ok, c.seen.size()) << Hex(c.input);
      const Seen& e = c.seen[ok++];
      EXPECT_EQ(r.path, e.path) << Hex(c.input);
      EXPECT_EQ(r.number, e.number) << Hex(c.input);
      EXPECT_EQ(r.text, e.text) << Hex(c.input);
      EXPECT_EQ(r.context, e.context) << Hex(c.input);
    }
    EXPECT_EQ(ok, c.seen.size()) << Hex(c.input);
    EXPECT_EQ(refused, c.refused) << Hex(c.input);
  }
}

// The format is the one most of the first result lines read as: one odd
// first line (a context line, a NUL line, a notice) does not decide it.
TEST(ResultFormats, AutoJudgesByTheFirstLinesThatRead) {
  const std::set<std::string> files = {"a.txt", "b"};
  const struct {
    std::string input;
    ResultFormat format;
  } cases[] = {
      {std::string("b\0" "1:x\n", 6) + "a.txt:1:1:x\na.txt:2:1:y\na.txt:3:1:z\n", ResultFormat::Vimgrep},
      {"a.txt-1-ctx\na.txt:2:1:hit\na.txt-3-ctx\n", ResultFormat::Colon},
      {"a.txt(1):- ctx\na.txt(2): hit\n", ResultFormat::Paren},
      {"a.txt\n2:old\n", ResultFormat::Heading},
      {"a.txt:\n  2: old\n", ResultFormat::CodeSearch},
      {"a.txt|2| old\na.txt|3 col 1| old\n", ResultFormat::Quickfix},
      {"{\"type\":\"begin\",\"data\":{}}\n{\"type\":\"context\",\"data\":{}}\n", ResultFormat::Json},
  };
  for (const auto& c : cases) {
    const ResultsRead read = ReadResults(c.input, FormatChoice::Auto, Existing(files));
    EXPECT_EQ(read.status, ReadStatus::Ok) << Hex(c.input);
    EXPECT_EQ(FormatName(read.format), std::string(FormatName(c.format))) << Hex(c.input);
  }
  std::string directory;
  EXPECT_TRUE(EmacsDefaultDirectory("-*- mode: grep; default-directory: \"~/a \\\"q\\\"/\" -*-\nx\n", directory));
  EXPECT_EQ(directory, "~/a \"q\"/");
  EXPECT_FALSE(EmacsDefaultDirectory("a.txt:1:x\n", directory));
}

// Vim's window shows a hit's text without its leading blanks and a context
// line's after "- ": the blanks come back from the original, and a line
// that cannot be told is refused.
TEST(ResultFormats, QuickfixTakesItsWhitespaceFromTheOriginal) {
  const ResultsRead original =
      ReadResults("./a.txt(1): \t  x\na.txt(2):-   ctx\na.txt(3): plain\n", FormatChoice::Paren, Existing({}));
  const struct {
    std::string line;
    RecordStatus status;
    const char* text;
  } cases[] = {
      {"a.txt|1| X", RecordStatus::Ok, "\t  X"},
      {"/base/a.txt|1 col 4| X", RecordStatus::Ok, "\t  X"},  // absolute under the base
      {"a.txt|2| -   CTX", RecordStatus::Ok, "  CTX"},
      {"a.txt|2|   CTX", RecordStatus::UnknownWhitespace, ""},  // the "- " is gone
      {"a.txt|1|  X", RecordStatus::UnknownWhitespace, ""},    // a blank of its own
      {"a.txt|4| new", RecordStatus::UnknownWhitespace, ""},   // never searched
      {"a.txt|3| ", RecordStatus::Ok, ""},
  };
  for (const auto& c : cases) {
    const std::string input = c.line + "\n";  // which the records point into
    ResultsRead read = ReadResults(input, FormatChoice::Quickfix, Existing({}));
    ASSERT_EQ(read.records.size(), 1u) << c.line;
    RestoreQuickfixText(read, original, "/base");
    EXPECT_EQ(read.records[0].status, c.status) << c.line;
    EXPECT_EQ(read.numbering, LineNumbering::LineEnds);
    if (c.status != RecordStatus::Ok) continue;
    EXPECT_EQ(read.records[0].text, c.text) << c.line;
    EXPECT_EQ(read.records[0].path, c.line.starts_with("a.txt|1") || c.line.starts_with("/") ? "./a.txt" : "a.txt")
        << c.line;
  }
}

}  // namespace
}  // namespace tarnwick::testing
