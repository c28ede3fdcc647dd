// Replace end to end: grep results written back into files of every charset
// kind, the counters and summary the user sees, and the log file.
#include <gtest/gtest.h>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

// A sample stored once as UTF-8 and transcoded into each charset; its line
// ends are mixed and its last line has none, so that each must survive.
const char* const kJapaneseLines[] = {
    "吾輩は猫である。名前はまだ無い。",
    "どこで生れたかとんと見当がつかぬ。",
    "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。",
    "吾輩はここで始めて人間というものを見た。",
};
// Four entries, as in the other line tables, because FileBytes indexes them with the same i.
const char* const kAsciiLines[] = {"alpha beta", "gamma", "delta epsilon", "zeta"};
// Entry i ends line i, so the empty fourth entry is what leaves the file without a final line
// break.
const wchar_t* const kEols[] = {L"\r\n", L"\n", L"\r", L""};
// UTF-7 as the plug-in writes it: every run of non-ASCII units shifted,
// closed by "-".
const char* const kUtf7Lines[] = {
    "+VD6PKTBvcyswZzBCMIswAlQNUk0wbzB+MGBxITBEMAI-",
    "+MGkwUzBndR8wjDBfMEswaDCTMGiJi19TMEwwZDBLMGwwAg-",
    "+T1UwZzCChYRmlzBEMFgwgTBYMIEwVzBfYkAwZzDLMOMw/DDLMOMw/GzjMEQwZjBEMF9OizBgMFEwb4oYYbYwVzBmMEQwizAC-",
    "+VD6PKTBvMFMwUzBnWcswgTBmTrqVkzBoMEQwRjCCMG4wkomLMF8wAg-",
};
// Stored as UTF-8. W widens them for the grep text, and EncodeLine turns them into the charset
// under test.
const char* const kNewLine2 = "置換した二行目（テスト）";
const char* const kNewLine4 = "最後の行も置換";
// The two texts above, already in UTF-7, so that the expected bytes do not come from an encoder.
// Changing one of those texts means changing its twin here.
const char* const kNewLine2Utf7 = "+f25j2zBXMF9OjIhMdu7/CDDGMLkwyP8J-";
const char* const kNewLine4Utf7 = "+ZwBfjDBuiEwwgn9uY9s-";

// Tells FileBytes where a line's bytes come from: Encode with a named charset, one of the UTF-16
// helpers, or the ready-made UTF-7 and ASCII tables.
enum class Form { Bytes, Utf16Le, Utf16Be, Utf7, Ascii };

// One row of the charset table. charset is null where the form does not go through Encode, and bom
// is empty for a file without a mark.
struct KindCase {
  const char* name;
  const char* charset;  // for Form::Bytes
  const char* bom;
  Form form;
};

// Called for the Bytes and UTF-16 forms; FileBytes takes UTF-7 and ASCII from tables before it
// gets here, so the default case has a charset to use.
std::string EncodeLine(const KindCase& kind, std::wstring_view text) {
  switch (kind.form) {
    case Form::Utf16Le: return Utf16Le(text);
    case Form::Utf16Be: return Utf16Be(text);
    default: return Encode(kind.charset, text);
  }
}

// The file with lines 2 and 4 as given.
std::string FileBytes(const KindCase& kind, bool replaced) {
  std::string bytes = kind.bom;
  for (int i = 0; i < 4; ++i) {
    const bool isNew = replaced && (i == 1 || i == 3);
    if (kind.form == Form::Utf7) {
      bytes += isNew ? (i == 1 ? kNewLine2Utf7 : kNewLine4Utf7) : kUtf7Lines[i];
    } else if (kind.form == Form::Ascii) {
      // A 7-bit file takes new text as UTF-8.
      bytes += isNew ? (i == 1 ? std::string(kNewLine2) : std::string("omega")) : kAsciiLines[i];
    } else {
      bytes += EncodeLine(kind, W(isNew ? (i == 1 ? kNewLine2 : kNewLine4) : kJapaneseLines[i]));
    }
    const std::wstring eol = kEols[i];
    // Line ends are encoded like the text: "\r\n" is 0D 00 0A 00 in UTF-16LE, 00 0D 00 0A in
    // UTF-16BE, and 0D 0A in the other forms.
    bytes += kind.form == Form::Utf16Le ? Utf16Le(eol) : kind.form == Form::Utf16Be ? Utf16Be(eol) : Narrow(eol);
  }
  return bytes;
}

// GoogleTest finds this through the argument's namespace, so it must stay beside KindCase.
// Failures then show the kind's name instead of a dump of its bytes.
void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

class CharsetKind : public testing::TestWithParam<KindCase> {};

TEST_P(CharsetKind, ReplacesLinesInTheFilesOwnCharsetAndKeepsEveryOtherByte) {
  const KindCase& kind = GetParam();
  const std::wstring directory = FreshDirectory(L"kind-" + W(kind.name));
  const std::wstring file = W(kind.name) + L".txt";
  WriteBytes(directory + L"\\" + file, FileBytes(kind, false));

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  const bool ascii = kind.form == Form::Ascii;
  const std::wstring grep = file + L"(2): " + W(kNewLine2) + L"\r\n" + file + L"(4): " +
                            (ascii ? L"omega" : W(kNewLine4)) + L"\r\n";
  const RunSeen seen = run.Run(grep);

  EXPECT_EQ(seen.result, nullptr);
  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid) << Narrow(seen.summary);
  EXPECT_EQ(seen.parsed.lines, 2);
  EXPECT_FALSE(seen.parsed.asks) << "no messages: " << Narrow(seen.summary);
  EXPECT_EQ(seen.summaryOwner, seen.progress) << "the summary belongs to the progress dialog";
  // Two lines replaced in one file, with no lines and no files skipped.
  EXPECT_EQ(seen.counters, (Counters{L"2", L"1", L"0", L"0"}));
  EXPECT_EQ(seen.fileInHand, L"") << "a finished run clears the file in hand";
  EXPECT_EQ(seen.barUpper, 2);
  EXPECT_EQ(seen.barPosition, 2) << "one step a line";

  EXPECT_TRUE(SameBytes(ReadBytes(directory + L"\\" + file), FileBytes(kind, true)));
  // The target must be the sole entry, so a temporary or backup file left by the write fails here.
  EXPECT_EQ(ListDirectory(directory), std::vector<std::wstring>{file}) << "nothing left beside it";
  EXPECT_FALSE(FileExists(run.plugin.LogPath()));
}

// The name of a case is also its directory, its file name and its GoogleTest suffix, so it must be
// unique and made of letters, digits and underscores. Kinds with and without a mark are separate
// cases, because without one the charset has to be told from the content.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CharsetKind,
    testing::Values(KindCase{"sjis", "CP932", "", Form::Bytes},
                    KindCase{"euc", "EUC-JP", "", Form::Bytes},
                    KindCase{"jis", "ISO-2022-JP", "", Form::Bytes},
                    KindCase{"utf8n", "UTF-8", "", Form::Bytes},
                    KindCase{"utf8_bom", "UTF-8", "\xEF\xBB\xBF", Form::Bytes},
                    KindCase{"utf16le_bom", nullptr, "\xFF\xFE", Form::Utf16Le},
                    KindCase{"utf16be_bom", nullptr, "\xFE\xFF", Form::Utf16Be},
                    KindCase{"utf16le", nullptr, "", Form::Utf16Le},
                    KindCase{"utf16be", nullptr, "", Form::Utf16Be},
                    KindCase{"utf7", nullptr, "", Form::Utf7},
                    KindCase{"ascii", "UTF-8", "", Form::Ascii}),
    [](const testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

// Code page 932 holds some characters under two codes (the NEC and IBM
// extensions: FA 59 and 87 82 are both "\u2116"; ED 40 and FA 5C are both
// "\u7E8A"; EE F9 and 81 CA are both "\uFFE2"). A line of which one word is
// edited keeps the codes of every other character as the file had them, and
// a line given its own text is not written.
TEST(Replace, KeepsTheCodesOfEveryCharacterTheUserDidNotEdit) {
  const std::wstring directory = FreshDirectory(L"duplicate-codes");
  // The literal is split before "1" because a hex escape takes as many hex digits as follow it,
  // and \x591 would be one escape. Code page 932 encodes these characters as 87 82, FA 5C and 81
  // CA, so a line converted to Unicode and back as a whole would not match.
  const std::string codes = "\xFA\x59" "1" "\xED\x40\xEE\xF9";
  const std::string before = codes + Encode("CP932", W("\u3067\u3059")) + "\r\n" +  // です
                             codes + Encode("CP932", W("\u3067\u3059")) + "\r\n";
  WriteBytes(directory + L"\\dup.txt", before);
  WriteBytes(directory + L"\\same.txt", before);
  // Joins the two 32-bit halves of the last write time into one number that can be compared.
  auto writeTime = [&](const wchar_t* name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW((directory + L"\\" + name).c_str(), GetFileExInfoStandard, &data);
    return (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
  };
  const unsigned long long sameWritten = writeTime(L"same.txt");
  // Longer than the usual system clock tick of about 16 ms, so that a rewrite of same.txt would
  // get a different time.
  Sleep(20);

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  const std::wstring shown = W("\u2116" "1" "\u7E8A\uFFE2");
  // Just the first result differs from its file: the end of the line changes from です to でした. The
  // other two repeat what the lines already say, one in a file that is written anyway and one in a
  // file that must be left alone.
  const RunSeen seen = run.Run(L"dup.txt(1): " + shown + W("\u3067\u3057\u305F") + L"\r\n" +  // でした
                               L"dup.txt(2): " + shown + W("\u3067\u3059") + L"\r\n" +
                               L"same.txt(1): " + shown + W("\u3067\u3059") + L"\r\n");

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid && !seen.parsed.asks) << Narrow(seen.summary);
  EXPECT_EQ(seen.parsed.lines, 1) << "a line that already reads as its text is not written, nor counted as replaced";
  EXPECT_TRUE(SameBytes(ReadBytes(directory + L"\\dup.txt"),
                        codes + Encode("CP932", W("\u3067\u3057\u305F")) + "\r\n" + codes +
                            Encode("CP932", W("\u3067\u3059")) + "\r\n"));
  EXPECT_TRUE(SameBytes(ReadBytes(directory + L"\\same.txt"), before));
  EXPECT_EQ(writeTime(L"same.txt"), sameWritten) << "a file with nothing changed is not rewritten";
}

// Every kind of line that is not replaced, collected and offered at the end.
class UnreplacedLines : public testing::TestWithParam<bool> {};

TEST_P(UnreplacedLines, AreOfferedAndWrittenToTheLogOnlyWhenTheUserSaysYes) {
  const bool yes = GetParam();
  const std::wstring directory = FreshDirectory(yes ? L"log-yes" : L"log-no");
  WriteBytes(directory + L"\\a.txt", "first\r\nsecond\r\n");
  // The length is explicit because the data starts with a zero byte, at which a plain C string
  // would end.
  WriteBytes(directory + L"\\binary.bin", std::string("\0\0\x01\x02", 4));

  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  // The first result can be replaced; the other four fail in different ways: no file and line
  // number, a file that does not exist, binary content, and a line past the end of a two-line
  // file. That gives one line replaced and four skipped.
  const RunSeen seen = run.Run(L"a.txt(1): FIRST\r\n"
                               L"no parenthesis here\r\n"
                               L"missing.txt(1): x\r\n"
                               L"binary.bin(1): x\r\n"
                               L"a.txt(99): x\r\n",
                               yes ? IDYES : IDNO);

  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid && seen.parsed.asks) << Narrow(seen.summary);
  EXPECT_EQ(seen.parsed.lines, 1);
  // a.txt written once; missing.txt, binary.bin and the unchanged a.txt skipped.
  EXPECT_EQ(seen.counters, (Counters{L"1", L"1", L"4", L"3"}));
  EXPECT_EQ(ReadBytes(directory + L"\\a.txt"), "FIRST\r\nsecond\r\n");

  if (!yes) {
    // Answering No leaves no log, although the replacement in a.txt has already been written.
    EXPECT_FALSE(FileExists(run.plugin.LogPath()));
    return;
  }
  const std::wstring crlf = L"\r\n";
  // Headings end in a bare LF and entries in CRLF; the comparison is by bytes, so that mix is part
  // of the format. The reason for the missing file is taken from the system, so the expected text
  // follows the language of the Windows it runs on.
  const std::wstring log =
      W("---- Tarnwickで置換しなかったファイルと行番号など ----") + crlf +
      W("◆フォーマットが不正です。\nno parenthesis here") + crlf + crlf +
      W("◆ファイルを開けませんでした。\n") + directory + L"\\missing.txt" + crlf +
      SystemErrorText(ERROR_FILE_NOT_FOUND) + crlf +
      W("◆バイナリファイルっぽいので置換しませんでした。\n") + directory + L"\\binary.bin" + crlf + crlf +
      W("◆指定された行は存在しません。\n") + directory + L"\\a.txt(99): x" + crlf + crlf;
  // The log is UTF-16LE and starts with its byte order mark.
  EXPECT_TRUE(SameBytes(ReadBytes(run.plugin.LogPath()), "\xFF\xFE" + Utf16Le(log)));
}

INSTANTIATE_TEST_SUITE_P(Answers, UnreplacedLines, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Yes" : "No");
                         });

class EmptyRun : public testing::TestWithParam<const wchar_t*> {};

// With nothing to replace, the run still goes through its usual course: one progress dialog owned
// by the host window, then a summary that counts zero lines.
TEST_P(EmptyRun, StillOpensTheDialogAndReportsZeroLines) {
  const std::wstring directory = FreshDirectory(L"empty-run");
  PreparedRun run;
  ASSERT_TRUE(run.Prepare(directory));
  const RunSeen seen = run.Run(GetParam());

  EXPECT_EQ(seen.result, nullptr);
  EXPECT_EQ(Joined(seen.problems), "");
  EXPECT_TRUE(seen.parsed.valid && !seen.parsed.asks) << Narrow(seen.summary);
  EXPECT_EQ(seen.parsed.lines, 0);
  EXPECT_EQ(seen.counters, (Counters{L"0", L"0", L"0", L"0"}));
  EXPECT_EQ(seen.fileInHand, L"");
  // The bar's range is the number of results, so it is empty here and the position stays at 0.
  EXPECT_EQ(seen.barUpper, 0);
  EXPECT_EQ(seen.barPosition, 0);
  EXPECT_EQ(run.watcher.progressDialogsSeen(), 1);
  EXPECT_EQ(seen.progressOwner, run.host.handle());
  EXPECT_FALSE(IsWindow(seen.progress)) << "the dialog is destroyed before Replace returns";
  EXPECT_FALSE(FileExists(run.plugin.LogPath()));
}

// The second text mixes CRLF, LF and CR with nothing between them; such blank lines must not be
// counted as skipped or malformed. Case names go by position, so they depend on the order of the
// two values.
INSTANTIATE_TEST_SUITE_P(Texts, EmptyRun, testing::Values(L"", L"\r\n\n\r\r\n"),
                         [](const testing::TestParamInfo<const wchar_t*>& p) {
                           return std::string(p.index == 0 ? "Empty" : "LineBreaksOnly");
                         });

// Runs the same refusal twice on one loaded module. Between the rounds a Setup is followed by a
// complete run, which shows that a run uses the setup up and the next one needs its own.
TEST(Replace, WithoutASetupSinceTheLastRunShowsAnErrorAndTouchesNothing) {
  const std::wstring directory = FreshDirectory(L"no-setup");
  WriteBytes(directory + L"\\a.txt", "one\r\n");
  // Made once, outside the loop, because the second round is about state the module keeps between
  // calls.
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  HostWindow host;

  // Never set up in this module, then once set up and consumed by a run.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never set up" : "after a completed run");
    DialogWatcher watcher;
    std::wstring text;
    // Registered before Replace is called, since Replace does not return until its message box has
    // been answered.
    watcher.Expect(DialogKind::Box, L"Tarnwick", [&](Dialog& box) {
      text = box.Message();
      box.Press(IDOK);
    });
    // The return value is null here as after a successful run, so the message box is what tells
    // the two apart.
    EXPECT_EQ(plugin.Replace(host.handle(), directory + L"\\a.txt(1): changed\r\n"), nullptr);
    // Comes before the checks, because text is filled in by the handler given to the watcher.
    watcher.Finish();
    EXPECT_EQ(Joined(watcher.Problems()), "");
    EXPECT_EQ(ParseSummary(text).valid, false) << "not a summary: " << Narrow(text);
    // IsWindow is false for a null handle as well, so this holds when no progress dialog was
    // opened at all.
    EXPECT_FALSE(IsWindow(watcher.progress()));
    EXPECT_EQ(ReadBytes(directory + L"\\a.txt"), "one\r\n");

    if (round == 0) {
      ASSERT_EQ(plugin.Setup(host.handle(), directory.c_str()), L"SUCCESS");
      DialogWatcher run;
      run.Expect(DialogKind::Box, L"Tarnwick", [](Dialog& box) { box.Press(IDOK); });
      // An empty text uses the setup up without touching a.txt, which the second round still
      // expects to read "one".
      plugin.Replace(host.handle(), L"");
      run.Finish();
      EXPECT_EQ(Joined(run.Problems()), "");
    }
  }
}

}  // namespace
}  // namespace tarnwick::wintest
