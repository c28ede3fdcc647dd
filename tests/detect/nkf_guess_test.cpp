// nkf 2.0.8's guess: tables of byte strings and the name nkf gives them, by
// area (reference cases, marks, escapes, MIME words, each checker's byte
// ranges, scores, look-ahead, mixed files, long files), each with its reason.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detect/nkf_guess.h"

namespace tarnwick::testing {
namespace {

// Bytes from hex: spaces ignored, "HEX*N" repeats HEX N times, "+" joins
// parts, and 'text' inserts text as it is.
std::string Bytes(std::string_view notation) {
  std::string out;
  std::size_t i = 0;
  // Setting bit 20 folds capitals to small letters, so F and f both give 15. It must be handed a
  // hex digit, as other characters give meaningless values.
  auto hexValue = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  while (i < notation.size()) {
    // A space ends a part, so a repeat count reaches back only to the nearest space: in "b1b2
    // a4a2*2000" just A4 A2 is repeated.
    if (notation[i] == ' ' || notation[i] == '+') {
      ++i;
      continue;
    }
    std::string part;
    // Quoted text is taken literally, including spaces and letters that would otherwise be hex.
    // There is no way to write a quote inside it, and the closing quote must be present because
    // the next position is computed from it.
    if (notation[i] == '\'') {
      const std::size_t close = notation.find('\'', i + 1);
      part = std::string(notation.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // Digits are taken two at a time, so a part needs an even number of them: a4a2 becomes the
      // bytes A4 and A2. The cast is needed because isxdigit is undefined for negative values.
      while (i < notation.size() && std::isxdigit(static_cast<unsigned char>(notation[i]))) {
        part += static_cast<char>(hexValue(notation[i]) << 4 | hexValue(notation[i + 1]));
        i += 2;
      }
    }
    int repeat = 1;
    // The star must follow its part directly. The count starts from 0 and grows digit by digit,
    // for 1023 as 1, 10, 102, 1023; without a star the part is used once.
    if (i < notation.size() && notation[i] == '*') {
      repeat = 0;
      for (++i; i < notation.size() && std::isdigit(static_cast<unsigned char>(notation[i])); ++i)
        repeat = repeat * 10 + (notation[i] - '0');
    }
    for (int r = 0; r < repeat; ++r) out += part;
  }
  return out;
}

// The size is passed along, so zeros inside the input are ordinary bytes. Returning a std::string
// makes the comparison with the expected name one of contents, where two char pointers would be
// compared as addresses.
std::string Guess(const std::string& bytes) {
  return NkfGuessInputCode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// An empty want means that nkf settles on no name, which is also what pure 7-bit text gives.
struct Case {
  const char* input;  // Bytes() notation
  const char* want;
  const char* why;
};

void ExpectAll(const std::vector<Case>& cases) {
  // The message shows the input in its notation, so a run of 100000 bytes still prints as a few
  // characters.
  for (const Case& c : cases) EXPECT_EQ(Guess(Bytes(c.input)), c.want) << c.input << "  (" << c.why << ")";
}

TEST(NkfGuess, EmptyAndNullInput) {
  EXPECT_STREQ(NkfGuessInputCode(nullptr, 0), "");
  // With size 0 the pointer may be valid or null, and the A4 behind it must not count.
  const std::uint8_t byte = 0xA4;
  EXPECT_STREQ(NkfGuessInputCode(&byte, 0), "");
}

// The cases nkf 2.0.8 was run on, and the worked examples.
TEST(NkfGuess, ReferenceCases) {
  // Two rules explain many rows. The lower score wins, and a checker caught inside a character by
  // a line end or the end of input is disabled. Three UTF-8 kana are nine bytes, which Shift_JIS
  // reads as E3 81, 82 E3, 81 84, E3 81 and a lone 86; LF is no trail for 86, so Shift_JIS drops
  // out and UTF-8 wins. The 1023 and 1024 rows sit on both sides of the 2048-byte window: 2046
  // bytes leave room for A9 A1, 2048 do not.
  ExpectAll({
      {"", "", "empty"},
      {"68656c6c6f0a", "", "7-bit text settles nothing"},
      {"610062001a0a", "", "NUL and 1A are ordinary 7-bit bytes"},
      {"1b244224222424 1b28420a", "ISO-2022-JP", "ESC $ B"},
      {"1b244024222424 1b284a0a", "ISO-2022-JP", "ESC $ @"},
      {"1b28426162630a", "", "ESC ( B records nothing in 2.0.8"},
      {"1b2428443021 1b28420a", "", "ESC $ ( D records nothing in 2.0.8"},
      {"a4a2a4a4a4a60a", "EUC-JP", "EUC 32 against Shift_JIS KANA 34"},
      {"82a082a282a40a", "Shift_JIS", "82 disables EUC and UTF-8"},
      {"e38182e38184e381860a", "UTF-8", "LF disables a busy Shift_JIS"},
      {"efbbbf6162630a", "UTF-8", "UTF-8 mark"},
      {"fffe423041000a00", "UTF-16", "UTF-16LE mark"},
      {"feff30420041000a", "UTF-16", "UTF-16BE mark"},
      {"fffe000042300000", "UTF-32", "UTF-32LE mark"},
      {"0000feff00003042", "UTF-32", "UTF-32BE mark"},
      {"e5652c670a00", "Shift_JIS", "UTF-16 without a mark goes through the checkers"},
      {"410042000a00", "", "UTF-16 ASCII without a mark is 7-bit"},
      {"8080", "EUC-JP", "all invalid: reset at the end, EUC first"},
      {"636166e9", "", "a lone 8-bit last byte is dropped"},
      {"636166e90a", "EUC-JP", "Latin-1 then LF: all invalid"},
      {"b1b2", "EUC-JP", "EUC kanji against two half-width kana"},
      {"b1b2b3", "Shift_JIS", "the end marker disables the busy EUC"},
      {"e0a1", "EUC-JP", "L2 against L2: a tie goes to EUC"},
      {"8eb18eb2", "Shift_JIS", "EUC KANA against Shift_JIS level-1 kanji"},
      {"87400a", "Shift_JIS", "NEC row 13"},
      {"fa400a", "EUC-JP", "2.0.8: IBM extension lead FA disables Shift_JIS"},
      {"fbfc8bb4", "EUC-JP", "2.0.8: FB disables Shift_JIS"},
      {"f0400a", "EUC-JP", "2.0.8: user-area lead F0 disables Shift_JIS"},
      {"ef400a", "Shift_JIS", "2.0.8: EF is a valid lead"},
      {"e0a1*1023 + a9a1", "Shift_JIS", "2048 bytes: row 9 cell 1 is seen (L2|DEPEND against L2|KANA)"},
      {"e0a1*1024 + a9a1", "EUC-JP", "decided at the 2048th byte; A9 A1 is still valid EUC"},
      {"a4a20a 1b24422422 1b28420a", "ISO-2022-JP", "mixed: the last name recorded"},
      {"1b24422422 1b28420a a4a20a", "EUC-JP", "mixed: EUC recorded after ISO-2022-JP"},
      {"efbbbf82a00a", "Shift_JIS", "mixed: UTF-8 mark dropped, then Shift_JIS"},
      {"f09f98800a", "UTF-8", "four-byte UTF-8: the sole survivor"},
      {"'=?ISO-2022-JP?B?GyRCJCIbKEI=?=' 0a", "ISO-2022-JP", "an escape inside a MIME word"},
      {"41004200", "", "UTF-16LE AB without a mark"},
      {"42300000", "", "UTF-32LE without a mark"},
  });
}

TEST(NkfGuess, ByteOrderMarks) {
  // Marks come in two strengths. UTF-16 and UTF-32 marks are final, and nothing after them is
  // examined. The UTF-8 mark is provisional: a later escape replaces it, and a byte that is
  // invalid in UTF-8 drops it and opens a new decision at the next 8-bit pair. The longer mark has
  // to be tried first, since FF FE 00 00 also begins with the UTF-16LE mark; with one zero fewer
  // it is UTF-16 again.
  ExpectAll({
      {"0000feff", "UTF-32", "a mark alone"},
      {"0000fffe 41", "UTF-32", "order 2143"},
      {"feff0000 41", "UTF-32", "order 3412"},
      {"fffe0000", "UTF-32", "UTF-16LE mark followed by 00 00 reads as UTF-32"},
      {"fffe00", "UTF-16", "FF FE 00: not followed by 00 00"},
      {"feff", "UTF-16", "a mark alone"},
      {"efbbbf", "UTF-8", "a mark alone"},
      {"efbb", "EUC-JP", "no mark: EF BB is text, EUC row 79 (L2) against Shift_JIS row 94"},
      {"00feff", "EUC-JP", "a mark counts at the very start only: FE FF is all invalid"},
      {"41 efbbbf", "UTF-8", "U+FEFF later is a character that scores nothing"},
      {"fffe 1b2442 a4a2 0a", "UTF-16", "final: no escape is parsed, no checker can drop it"},
      {"feff 82a0 82a2 0a", "UTF-16", "final"},
      {"efbbbf 1b2442 2422 1b2842 0a", "ISO-2022-JP", "after the UTF-8 mark escapes still count"},
      {"efbbbf e38182 0a", "UTF-8", "valid UTF-8 keeps the mark's code"},
      {"efbbbf a4a2 0a", "EUC-JP", "A4 drops UTF-8; EUC wins the new decision"},
      {"efbbbf 80", "UTF-8", "dropped, but a last lone byte starts no decision"},
  });
}

TEST(NkfGuess, EscapeSequences) {
  // Whether an ESC is parsed depends on where the pairing stands. After ESC $ ( B bytes go in
  // twos, so in 41 1B 24 42 the ESC is the second half of 41 and no name is recorded. With LF in
  // place of 41 the ESC comes first and is parsed, because LF stands alone. The same holds for
  // 8-bit bytes under an established code: 8E under EUC-JP takes a partner, B1 under Shift_JIS
  // does not.
  ExpectAll({
      {"1b2442", "ISO-2022-JP", "recorded as soon as it is met"},
      {"1b2440", "ISO-2022-JP", "ESC $ @"},
      {"1b242842 2422 1b2842", "", "ESC $ ( B switches to X0208 but records nothing"},
      {"1b2428 4f 2422", "", "ESC $ ( O: X0213 mode, no name"},
      {"1b2849 31 1b2842", "", "ESC ( I: half-width kana, no name"},
      {"1b", "", "ESC at the end"},
      {"1b24", "", "input ends inside the sequence"},
      {"1b 2442", "ISO-2022-JP", "ESC is never part of a pair in ASCII mode"},
      {"1b242842 41 1b2442", "", "in X0208 mode an ESC read as a pair's second byte is not parsed"},
      {"1b242842 0a 1b2442", "ISO-2022-JP", "LF is a single character: the ESC starts a sequence"},
      {"1b2442 2422 1b2842 1b2442", "ISO-2022-JP", "recorded again: same name"},
      {"1b 41 2442", "", "any other byte after ESC is used up"},
      {"1b1b 2442", "", "ESC ESC: the second ESC is used up, not parsed"},
      {"1b 4e a4a20a", "Shift_JIS", "ESC N takes A4 unseen; A2 LF then favours Shift_JIS"},
      {"1b 4e 82a00a", "Shift_JIS", "ESC N puts 82 back: it is read as usual"},
      {"81410a 1b80 0a", "Shift_JIS", "the byte after ESC is not given to the checkers"},
      {"a4a20a 1b2442 2422 1b2842 0a a4a20a", "ISO-2022-JP",
       "EUC again after ISO-2022-JP records nothing: EUC was the last code established"},
      {"a4 1b2442 0a", "Shift_JIS", "an ESC after an 8-bit byte is the pair's second byte"},
      {"a4a20a 8e 1b2442 2422 1b2842 0a", "EUC-JP", "8E under EUC takes the ESC with it"},
      {"82a00a b1 1b2442 0a", "ISO-2022-JP", "B1 under Shift_JIS is one byte: the ESC is parsed"},
  });
}

TEST(NkfGuess, MimeEncodedWords) {
  // A word is decoded only if its charset prefix, its encoding letter, all its characters and the
  // closing ?= are right. Otherwise it remains 7-bit text and settles nothing, which is why the
  // malformed rows expect an empty name. The AAAA row is the control: E0 A1 alone is a tie that
  // goes to EUC-JP, so the Shift_JIS answers above it come from the word. Words are not looked for
  // in two-byte mode or after shift-out.
  ExpectAll({
      {"'=?EUC-JP?B?pKI=?=' 0a", "", "EUC-JP and Shift_JIS both stay alive"},
      {"'=?SHIFT_JIS?B?4KE=?= ' e0a1", "Shift_JIS", "the word clears Shift_JIS's PREF bit"},
      {"'=?SHIFT_JIS?B?4KE?= ' e0a1", "Shift_JIS", "padding is optional"},
      {"'AAAA ' e0a1", "EUC-JP", "the same bytes without the word"},
      {"'=?iso-2022-jp?b?GyRCJCIbKEI=?='", "ISO-2022-JP", "prefixes match in any case"},
      {"'=?ISO-2022-JP?Q?=1B$B$\"=1B(B?='", "ISO-2022-JP", "quoted-printable"},
      {"'=?ISO-2022-JP?B?GyRC JCIbKEI=?='", "", "a space is no base64 character: not decoded"},
      {"'=?ISO-2022-JP?B?GyRCJCIbKEI='", "", "no closing ?=: not decoded"},
      {"'=?ISO-2022-JP?X?GyRCJCIbKEI=?='", "", "unknown encoding letter"},
      {"'=?UTF-8?B?44GC?=' 0a", "UTF-8", "decoded E3 81 82; LF disables the busy Shift_JIS"},
      {"1b242842 '=?ISO-2022-JP?B?GyRCJCIbKEI=?='", "", "in X0208 mode '=' starts a pair"},
      {"0e '=?ISO-2022-JP?B?GyRCJCIbKEI=?=' 0f", "", "shifted out: '=' is a one-byte character"},
  });
}

// The three checkers' byte ranges, each boundary on both sides.
TEST(NkfGuess, CheckerBoundaries) {
  // In the Shift_JIS rows EUC-JP as the answer does not mean that EUC-JP accepted the bytes. It is
  // the default when all three checkers have failed: for 80 40, EUC-JP and UTF-8 are out as well,
  // and the reset names EUC first. These ranges are not those of the legacy detector, which takes
  // only A1-DF after SS2 where this one takes A1-FE, so the two tables must not be made alike.
  ExpectAll({
      // Shift_JIS lead bytes (EUC-JP and UTF-8 are disabled by 81-9F leads).
      {"80400a", "EUC-JP", "80 is no lead: all invalid"},
      {"81400a", "Shift_JIS", "81 is the first lead"},
      {"9ffc0a", "Shift_JIS", "9F is a lead, FC a trail"},
      {"a0400a", "EUC-JP", "A0: invalid for every checker"},
      {"e0400a", "Shift_JIS", "E0 lead, 40 trail; EUC and UTF-8 fail on 40"},
      {"ef400a", "Shift_JIS", "EF is the last lead in 2.0.8"},
      {"f0400a", "EUC-JP", "F0 is no lead in 2.0.8"},
      {"fc400a", "EUC-JP", "FC is no lead in 2.0.8"},
      // Shift_JIS trail bytes.
      {"813f0a", "EUC-JP", "3F is no trail"},
      {"81400a", "Shift_JIS", "40 is the first trail"},
      {"817e0a", "Shift_JIS", "7E is a trail"},
      {"817f0a", "EUC-JP", "7F is no trail"},
      {"81800a", "Shift_JIS", "80 is a trail"},
      {"81fc0a", "Shift_JIS", "FC is the last trail"},
      {"81fd0a", "EUC-JP", "FD is no trail"},
      {"81 5c 0a", "Shift_JIS", "a 5C trail (like the second byte of 表) is no backslash"},
      // EUC-JP.
      {"8ee00a", "Shift_JIS", "SS2 takes any A1-FE (KANA) against a level-1 Shift_JIS kanji"},
      {"8efe0a", "EUC-JP", "SS2 FE is valid EUC; FE is no Shift_JIS trail"},
      {"8ea00a", "Shift_JIS", "A0 is no SS2 trail; Shift_JIS reads 8E A0 as row 28"},
      {"8fb0a10a", "Shift_JIS", "SS3 scores NO_EXIST in 2.0.8: Shift_JIS reads 8F B0 then kana"},
      {"a1a10a", "EUC-JP", "A1 A1: row 1 cell 1"},
      {"fefe0a", "EUC-JP", "FE FE: row 94, NO_EXIST, but the only valid reading"},
      {"ff0a", "EUC-JP", "FF: all invalid"},
      // UTF-8.
      {"c2a90a", "EUC-JP", "U+00A9 (0) ties with EUC row 34 (0); Shift_JIS has KANA"},
      {"dfbf0a", "EUC-JP", "DF BF: EUC 0 against UTF-8 U+07FF NO_EXIST"},
      {"e282ac0a", "Shift_JIS", "U+20AC is NO_EXIST for UTF-8; Shift_JIS reads L2 and KANA"},
      {"f48fbfbf0a", "UTF-8", "F4 8F BF BF: the last four-byte lead"},
      {"f5808080", "EUC-JP", "F5: no UTF-8 lead"},
      {"c0800a", "UTF-8", "80 disables EUC and Shift_JIS; overlong C0 80 is accepted"},
  });
}

// Scores: which code wins when more than one reading stays valid.
TEST(NkfGuess, ClassesDecide) {
  // Most inputs are two bytes with no line end, so that no checker is left inside a character and
  // scores alone decide. For EUC-JP, row and cell are the bytes less A0: CF D3 is row 47 cell 51.
  // It scores 0 and beats the two Shift_JIS kana. One cell further, CF D4 is unmapped, scores
  // worse than kana and loses. Equal scores go to EUC-JP, so a tie and a win look the same here.
  ExpectAll({
      {"afa1", "Shift_JIS", "EUC row 15 is NO_EXIST"},
      {"b0a1", "EUC-JP", "EUC row 16 (level-1 kanji) scores 0"},
      {"cfd3", "EUC-JP", "row 47 cell 51 is the last level-1 kanji"},
      {"cfd4", "Shift_JIS", "row 47 cell 52 is unmapped"},
      {"a2ae", "EUC-JP", "row 2 cell 14 is mapped"},
      {"a2af", "Shift_JIS", "row 2 cell 15 is unmapped"},
      {"ada1", "Shift_JIS", "EUC row 13 cell 1 (NEC) is DEPEND, above Shift_JIS's KANA"},
      {"eda2", "Shift_JIS", "Shift_JIS ED A2 scores 0 (IBM table); EUC row 77 is L2"},
      {"eda1", "EUC-JP", "Shift_JIS ED A1 scores L2: a tie"},
      {"eeed", "EUC-JP", "Shift_JIS EE ED is NO_EXIST"},
      {"eef9", "Shift_JIS", "Shift_JIS EE F9 scores 0"},
      {"eefb", "EUC-JP", "Shift_JIS EE FB scores L2: a tie"},
      {"eaa4", "EUC-JP", "Shift_JIS EA A4 is row 84 cell 6 (L2): a tie"},
      {"eaa5", "EUC-JP", "Shift_JIS EA A5 is row 84 cell 7 (NO_EXIST)"},
      {"b1b2 a4a2*2000", "EUC-JP", "within the window EUC still has 0 against KANA"},
  });
}

TEST(NkfGuess, LookAheadAndReplay) {
  // The window is counted from the first 8-bit byte, so 3000 letters before it use up nothing. The
  // last two rows test its edge. B1 B2, 2044 letters and B3 make 2047 bytes; the end is then seen
  // and disables EUC-JP, which is waiting after B3. One more letter makes 2048, and the decision
  // falls before the end is known. An ESC also closes the look-ahead, but is parsed only after the
  // replay.
  ExpectAll({
      {"a4a2 1b2442 2422 1b2842", "ISO-2022-JP", "ESC ends the look-ahead and is parsed afterwards"},
      {"f09f9880 1b2442 0a", "UTF-8",
       "2.0.8's replay reads the fourth byte of F0 9F 98 80 as a first byte, which takes the ESC"},
      {"e38182 e3 0a", "Shift_JIS", "82 E3 is a Shift_JIS pair; LF leaves Shift_JIS alone"},
      {"e38182 0a e3", "UTF-8", "settled at the LF; the last byte starts nothing"},
      {"b1b2 0a b3", "Shift_JIS", "the look-ahead reaches B3; the end marker disables the busy EUC"},
      {"'x'*3000 + b1b2", "EUC-JP", "the window starts at the first 8-bit byte"},
      {"b1b2 'x'*2044 b3", "Shift_JIS", "B3 is the 2047th byte: the look-ahead meets the end"},
      {"b1b2 'x'*2045 b3", "EUC-JP", "B3 is the 2048th byte: decided before the end is seen"},
  });
}

// A code dropped by an invalid byte is decided again at the next 8-bit
// pair; a different winner makes the file mixed, and the last name counts.
TEST(NkfGuess, MixedFiles) {
  // The number of line ends matters after UTF-8. The first LF settles the decision, but too late
  // to revive the other checkers; a second LF does revive them, so 82 A0 is then read as
  // Shift_JIS. With a single LF all three have failed by the time 82 has been read, and EUC-JP
  // wins by default. FE in the A4 FE rows is there to disable Shift_JIS, which takes A4 as a kana.
  ExpectAll({
      {"a4a2 0a 82a0 0a", "Shift_JIS", "82 disables EUC; Shift_JIS is the sole survivor"},
      {"82a0 0a a4fe 0a", "EUC-JP", "FE disables Shift_JIS; EUC (row 4 cell 94) is left"},
      {"e38182 0a 0a 82a0 0a", "Shift_JIS", "82 is no UTF-8 lead"},
      {"e38182 0a 82a0 0a", "EUC-JP",
       "UTF-8 is settled at the LF, after the others' update: no 7-bit byte revives them before 82 "
       "drops UTF-8, so all three fail and EUC wins by default"},
      {"e38182 0a 0a 82a0 0a 0a a4fe 0a", "EUC-JP", "UTF-8, Shift_JIS, EUC-JP: the last one"},
      {"a4a2 0a 82a0 0a a4fe 0a", "EUC-JP", "EUC again after Shift_JIS is recorded again"},
      {"a4a2*100 0a 80 0a a4a2 0a", "EUC-JP", "dropped, then EUC wins again: not mixed"},
      {"e38182 c041", "Shift_JIS", "still in the look-ahead: 41 leaves Shift_JIS (82 C0, 41) alone"},
      {"e38182 0a c041", "EUC-JP",
       "41 revives EUC and Shift_JIS before it drops UTF-8; the pair C0 41 then starts a decision "
       "between equal scores"},
  });
}

// Long runs of valid text followed by what drops the code or names another:
// the checkers' state far into a file decides.
TEST(NkfGuess, LongFiles) {
  // The repeat counts are even for a reason. Two copies of E3 81 82 are six bytes, which Shift_JIS
  // reads as E3 81, 82 E3, 81 82, so 30000 copies leave it valid and not waiting for a trail. An
  // odd count would leave it with a pending lead and change the answers. These rows also guard any
  // fast path over long valid runs: it has to leave the checkers that lost in the state that
  // reading byte by byte would give.
  ExpectAll({
      {"a4a2*50000 0a 82a0 0a", "Shift_JIS", "a drop after 100 KB of EUC"},
      {"a4a2*50000 82a0 0a", "Shift_JIS", "Shift_JIS has read the EUC text as kana all along"},
      {"a4a2*50000 'x' 1b2442 2422 1b2842", "ISO-2022-JP", "an escape after 100 KB of EUC"},
      {"a4a2*50000 '=x=' a4a2 0a", "EUC-JP", "'=' without '?' is only text"},
      {"a4a2*50000 8e 1b2442 0a", "EUC-JP", "SS2 takes the ESC with it after a long run"},
      {"e38182*30000 0a c041", "Shift_JIS",
       "the LF revived EUC; 41 disables it (busy after C0) and drops UTF-8: Shift_JIS is left"},
      {"e38182*30000 c041", "EUC-JP",
       "Shift_JIS has read the UTF-8 as valid pairs all along (L2 and KANA); EUC comes back on 41 "
       "with a clean score and wins the decision C0 41 starts"},
      {"e38182*30000 e3", "UTF-8", "a character cut at the end changes nothing"},
      {"82a0*50000 '=?SHIFT_JIS?B?gqA=?=' 0a", "Shift_JIS", "a word of the established code"},
      {"82a0*50000 '=?EUC-JP?B?pKKkog==?=' 0a 0a", "Shift_JIS",
       "the word leaves nothing established; no 8-bit pair follows"},
      {"82a0*50000 '=?EUC-JP?B?pKKkog==?=' 0a a4a2 0a", "EUC-JP",
       "after the word EUC has no PREF bit and wins the next decision"},
  });
}

TEST(NkfGuess, Reentrant) {
  // The three inputs take different paths, a change of code, a long UTF-8 run and an escape, and
  // have different answers. State shared between calls would tend to show as another input's name.
  const std::string inputs[] = {Bytes("a4a2*20000 0a 82a0 0a"), Bytes("e38182*20000"), Bytes("1b2442 2422*20000")};
  const char* const wants[] = {"Shift_JIS", "UTF-8", "ISO-2022-JP"};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own element and nothing is reallocated
  // or needs a lock.
  std::vector<std::string> got(6);
  // The index is captured by value, because the loop variable changes while the thread runs. The
  // rest is captured by reference and must outlive the threads. Each input is handled by two of
  // them.
  for (int t = 0; t < 6; ++t) threads.emplace_back([&, t] { got[t] = Guess(inputs[t % 3]); });
  // Joining comes before the results are read, and before the locals the threads refer to go away.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(got[t], wants[t % 3]) << t;
}

}  // namespace
}  // namespace tarnwick::testing
