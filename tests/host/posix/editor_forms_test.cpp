// Results edited in the editor a user already has, end to end: VS Code's
// search editor, a saved Emacs *grep* buffer, Vim's quickfix window written
// with :w, and the context lines of rg -C and tarnwick grep -C. Each saved
// form is made here from the search's output by the editor's own rules; the
// edits change "target" and "after" to upper case, and every file must
// then differ from its old bytes in exactly the edited lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/posix/tool_run.h"
#include "support/files.h"

#if defined(TARNWICK_CLI)

namespace tarnwick::testing {
namespace {

using tool::RunCommand;
namespace fs = std::filesystem;

const std::vector<std::string> kCLocale = {"LC_ALL=C.UTF-8"};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}
std::string Edited(const std::string& text) { return Replaced(Replaced(text, "target", "TARGET"), "after", "AFTER"); }

struct TreeFile {
  std::string path;
  const char* charset;
  std::string bom;
  std::vector<std::pair<std::string, std::string>> lines;  // UTF-8 text, line end
  // The file with the edited form of each line where `edited`.
  std::string Bytes(bool edited) const {
    std::string text;
    for (const auto& [line, end] : lines) text += (edited ? Edited(line) : line) + end;
    return bom + Encode(text, charset);
  }
};

// Names with blanks, ":", "(" and Japanese; UTF-8 with LF, CR LF and CR
// alone, CP932 (with 81 60, the wave dash converters read two ways),
// EUC-JP and UTF-16LE. Every line that holds "after" lies next to a
// "target", so that one line of context reaches it.
std::vector<TreeFile> Tree() {
  return {
      {"a b.txt", "UTF-8", "",
       {{"zero", "\n"}, {"target one", "\n"}, {"after one", "\n"}, {"plain", "\n"}, {"plain", "\n"},
        {"\ttarget two", "\n"}}},
      {"c:d.txt", "UTF-8", "", {{"x", "\r\n"}, {"    target indented", "\r\n"}, {"  after indented", "\r\n"}}},
      {"p (1).txt", "UTF-8", "", {{"target in parens", "\n"}}},
      {"日本語 名.txt", "UTF-8", "", {{"前の行", "\n"}, {"target 日本語", "\n"}}},
      {"sjis.txt", "CP932", "", {{"漢字〜です", "\r\n"}, {"target ひらがな〜", "\r\n"}, {"after カタカナ", "\r\n"}}},
      {"euc.txt", "EUC-JP", "", {{"target 日本語の文章", "\n"}, {"after 二行目", "\n"}}},
      {"utf16.txt", "UTF-16LE", "\xFF\xFE", {{"before", "\r\n"}, {"target 9", "\r\n"}, {"after z", "\r\n"}}},
      {"cr.txt", "UTF-8", "", {{"p", "\r"}, {"target 10", "\r"}, {"after q", "\r"}}},
  };
}

void MakeTree(const std::string& root, const std::vector<TreeFile>& files) {
  for (const TreeFile& f : files) {
    fs::create_directories(fs::path(root + "/" + f.path).parent_path());
    WriteBytes(root + "/" + f.path, f.Bytes(false));
  }
}

// Vim's quickfix window for results its default 'errorformat' read:
// "path(N): text" is "path|N| text" with the text's leading blanks gone;
// a context line "path(N):- text" is "path|N| - text"; what names no file
// is "|| text".
std::string QuickfixWindow(const std::string& results) {
  std::string out;
  std::size_t start = 0;
  while (start < results.size()) {
    std::size_t end = results.find('\n', start);
    const std::string line = results.substr(start, end - start);
    start = end + 1;
    const std::size_t close = line.find("):");
    const std::size_t open = close == std::string::npos ? close : line.rfind('(', close);
    if (open == std::string::npos) {
      out += "|| " + line + "\n";
      continue;
    }
    std::string message = line.substr(close + 2);
    message.erase(0, message.find_first_not_of(" \t"));
    out += line.substr(0, open) + "|" + line.substr(open + 1, close - open - 1) + "| " + message + "\n";
  }
  return out;
}

// A *grep* buffer as Emacs saves it: its mode line, the command's header,
// the output, and the footer.
std::string EmacsBuffer(const std::string& directory, const std::string& output) {
  return "-*- mode: grep; default-directory: \"" + directory + "/\" -*-\n" +
         "Grep started at Thu Dec 31 23:00:00\n\n" +
         "tarnwick grep --format=colon --null --jis-variants -C1 -e target .\n" + output +
         "\nGrep finished with 7 matches found at Thu Dec 31 23:00:01\n";
}

TEST(EditorForms, FiveRoundTripsChangeExactlyTheEditedLines) {
  // Which files each form carries back: paren names a path with "(" too
  // (apply takes the split that names a file), the LF-numbered forms cannot
  // name the lines of a file of CR line ends, and rg prints a legacy file's
  // bytes (an edit of them is no UTF-8).
  const std::set<std::string> all = {"a b.txt", "c:d.txt", "p (1).txt", "日本語 名.txt",
                                     "sjis.txt", "euc.txt", "utf16.txt", "cr.txt"};
  std::set<std::string> paren = all, lf = all, rg = all;
  lf.erase("cr.txt");
  rg = lf;
  rg.erase("sjis.txt");
  rg.erase("euc.txt");
  const std::string cli = TARNWICK_CLI;
  const struct {
    const char* name;
    std::vector<std::string> search;
    // The saved form from the search's output and the tree's directory.
    std::function<std::string(const std::string& out, const std::string& tree)> save;
    std::vector<std::string> apply;  // options before the results
    std::set<std::string> carried;
    bool fromOutside;  // apply runs in another directory
    const char* said = "";  // in apply's standard error
    bool homeIsRoot = false;  // apply's HOME is the tree's parent
  } trips[] = {
      {"code-search", {cli, "grep", "--format=code-search", "-C1", "target"},
       [](const std::string& out, const std::string&) { return Edited(out); }, {"--verbose"}, all, false,
       "results in code-search format"},
      {"Emacs", {cli, "grep", "--format=colon", "--null", "--jis-variants", "-C1", "-e", "target", "."},
       [](const std::string& out, const std::string& tree) { return Edited(EmacsBuffer(tree, out)); },
       {"--verbose"}, lf, true, "as the Emacs buffer names it"},
      // Emacs abbreviates the directory under the home folder; the buffer
      // saved with CR LF line ends.
      {"Emacs ~/", {cli, "grep", "--format=colon", "--null", "-C1", "-e", "target", "."},
       [](const std::string& out, const std::string&) {
         return Replaced(Edited(EmacsBuffer("~/tree", out)), "\n", "\r\n");
       },
       {}, lf, true, "", true},
      {"Vim quickfix", {cli, "grep", "-C1", "target"},
       [](const std::string& out, const std::string&) { return Edited(QuickfixWindow(out)); },
       {"--original=ORIGINAL"}, paren, false},
      {"rg -C1", {"rg", "-n", "-C1", "target"}, [](const std::string& out, const std::string&) { return Edited(out); },
       {}, rg, false},
      {"rg --heading -C1", {"rg", "--heading", "-n", "-C1", "target"},
       [](const std::string& out, const std::string&) { return Edited(out); }, {"--verbose"}, rg, false,
       "results in heading format"},
      {"tarnwick grep -C1", {cli, "grep", "-C1", "target"},
       [](const std::string& out, const std::string&) { return Edited(out); }, {}, paren, false},
  };
  const std::vector<TreeFile> files = Tree();
  for (const auto& trip : trips) {
    TempDir root;
    const std::string tree = root / "tree";
    MakeTree(tree, files);
    const tool::Outcome search = RunCommand(trip.search, tree, kCLocale);
    ASSERT_FALSE(search.out.empty()) << trip.name << ": " << search.err;
    WriteBytes(root / "original", search.out);
    WriteBytes(root / "results", trip.save(search.out, tree));
    std::vector<std::string> apply = {cli, "apply", "--no-journal"};
    for (const std::string& option : trip.apply) apply.push_back(Replaced(option, "ORIGINAL", root / "original"));
    apply.push_back(root / "results");
    std::vector<std::string> env = kCLocale;
    if (trip.homeIsRoot) env.push_back("HOME=" + root.path());
    const tool::Outcome applied = RunCommand(apply, trip.fromOutside ? root.path() : tree, env);
    for (const TreeFile& f : files) {
      const bool edited = trip.carried.count(f.path) != 0;
      EXPECT_EQ(Hex(ReadBytes(tree + "/" + f.path)), Hex(f.Bytes(edited)))
          << trip.name << ": " << f.path << "\n" << ReadBytes(root / "results") << applied.err;
    }
    EXPECT_NE(applied.err.find(trip.said), std::string::npos) << trip.name << "\n" << applied.err;
  }
}

// Vim's window drops leading whitespace: without the original nothing is
// written, and a line whose whitespace cannot be told is refused alone.
TEST(EditorForms, QuickfixWithoutWhitespaceToTellIsRefused) {
  TempDir root;
  const std::string tree = root / "tree";
  MakeTree(tree, Tree());
  const std::string cli = TARNWICK_CLI;
  const tool::Outcome search = RunCommand({cli, "grep", "target", "c:d.txt", "a b.txt"}, tree, kCLocale);
  WriteBytes(root / "original", search.out);
  // One line given a blank of its own (added to its indentation, or in
  // its place?), one that the search never printed, one plain edit.
  WriteBytes(root / "qf", "c:d.txt|2|  TARGET indented\n"
                          "a b.txt|3| after one\n"
                          "a b.txt|6| TARGET two\n");
  const tool::Outcome bare = RunCommand({cli, "apply", "--no-journal", root / "qf"}, tree, kCLocale);
  EXPECT_EQ(bare.exit, 2) << bare.err;
  EXPECT_NE(bare.err.find("--original"), std::string::npos) << bare.err;
  const tool::Outcome applied =
      RunCommand({cli, "apply", "--no-journal", "--original=" + (root / "original"), root / "qf"}, tree, kCLocale);
  EXPECT_EQ(applied.exit, 1) << applied.err;
  EXPECT_EQ(ReadBytes(tree + "/c:d.txt"), Tree()[1].Bytes(false));
  EXPECT_EQ(ReadBytes(tree + "/a b.txt"), "zero\ntarget one\nafter one\nplain\nplain\n\tTARGET two\n");
  EXPECT_NE(applied.err.find("leading whitespace"), std::string::npos) << applied.err;
  EXPECT_NE(applied.err.find("1 line changed, 0 unchanged, 2 not replaced"), std::string::npos) << applied.err;
}

}  // namespace
}  // namespace tarnwick::testing

#endif
