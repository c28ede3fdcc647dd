// The message catalogue of the command line and the gettext binding. The
// core keeps writing its own texts (the plug-in's log depends on them); the
// command line recognises each by its fixed head and shows it by its
// English id, which po/ja.po turns back into the very same Japanese text.
#include "host/posix/messages.h"

#include <iconv.h>
#include <libintl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/utf.h"
#include "search/messages.h"

namespace tarnwick {
namespace {

constexpr char kDomain[] = "tarnwick";

// Every message of the core, by its head. Keep the texts of the core exactly
// as they are written there: a test reads the sources and po/ja.po against
// this table. A message added to the core is added here with its English id.
constexpr CoreMessage kCoreMessages[] = {
    {u"◆元に戻すための記録を残せないので保存しませんでした。",
     N_("Not saved: the record to take it back by could not be kept"), true},
    {u"◆ファイルの保存に失敗しました。", N_("Cannot save the file"), true},
    {u"◆ファイルを保存できなかったので置換しませんでした。", N_("Not replaced: the file could not be saved"), true},
    {u"◆対象行が長いので置換しませんでした。", N_("Not replaced: the line is long"), true},
    {u"◆置換に失敗しました（このファイルの内容を見直してください）。",
     N_("Not replaced (check what this file holds)"), true},
    {u"◆指定された行は存在しません。", N_("The file has no such line"), true},
    {u"◆フォーマットが不正です。", N_("Not a grep result line"), true},
    {u"◆ファイルを開けませんでした。", N_("Cannot open the file"), true},
    {u"◆バイナリファイルっぽいので置換しませんでした。", N_("Not replaced: the file looks binary"), true},
    {u"◆メモリが足りないので置換を中断しました。", N_("Stopped: out of memory"), true},
    {u"◆エラーが発生したので置換を中断しました。", N_("Stopped by an error"), true},
    {u"◆ライブラリの初期化に失敗しました。", N_("Cannot load the conversion library"), true},
    {u"◆ベースディレクトリの指定が不正（NULL）です。", N_("No base directory was given"), true},
    {u"◆指定されたベースディレクトリはディレクトリではありません。",
     N_("The base directory is not a directory"), true},
    {u"◆ベースディレクトリが長すぎます。", N_("The base directory is too long"), true},
    {u"◆ファイルを閉じるのに失敗しました。", N_("Cannot close the file"), true},
    {u"◆メモリが足りないのでファイルを開けませんでした。", N_("Cannot open the file: out of memory"), true},
    {u"◆ファイルのクローズに失敗しました。", N_("Cannot close the file after reading it"), true},
    {u"◆ファイルが大きすぎるので開けませんでした。", N_("Cannot open the file: it is too large"), true},
    {u"◆メモリマップドファイルの作成に失敗しました。", N_("Cannot map the file into memory"), true},
    {u"◆メモリマップドファイルのクローズに失敗しました。", N_("Cannot close the file's mapping"), true},
    {u"◆マップビューの作成に失敗しました。", N_("Cannot make a view of the file's mapping"), true},
    {u"◆ビューのクローズに失敗しました。", N_("Cannot close the view of the file's mapping"), true},
    {u"◆保存先のファイルが開けませんでした。", N_("Cannot open the file to save into"), true},
    {u"◆UTF-8のBOMの書き込みに失敗しました。", N_("Cannot write the UTF-8 signature"), true},
    {u"◆UTF-16のBOMの書き込みに失敗しました。", N_("Cannot write the UTF-16 byte-order mark"), true},
    {u"◆行の書き込みに失敗しました。", N_("Cannot write a line"), true},
    {u"◆変換ディスクリプタ生成エラーが発生しました。", N_("Cannot open a converter for the file's charset"), true},
    {u"◆検索の後でファイルが変わったので置換しませんでした。", N_("Not replaced: the file changed since the search"),
     true},
    // The command line's own, written in English by the results' guards.
    {u"◆ambiguous path: more than one file fits this line; nothing was replaced",
     N_("ambiguous path: more than one file fits this line; nothing was replaced"), false},
    {u"◆the match spans more than one line; nothing was replaced",
     N_("the match spans more than one line; nothing was replaced"), false},
    {u"◆the file has CR line ends; search it with `tarnwick grep`",
     N_("the file has CR line ends; search it with `tarnwick grep`"), false},
    {u"◆the text is not UTF-8; nothing was replaced", N_("the text is not UTF-8; nothing was replaced"), false},
    {u"◆conflicting edits", N_("conflicting edits"), false},
    {u"◆the path may continue the line before it (a file name holding a line feed); nothing was replaced",
     N_("the path may continue the line before it (a file name holding a line feed); nothing was replaced"),
     false},
    {u"◆Vim's quickfix window drops a line's leading whitespace, and the original does not tell it; "
     u"nothing was replaced",
     N_("Vim's quickfix window drops a line's leading whitespace, and the original does not tell it; "
        "nothing was replaced"),
     false},
    {u"◆the text has ? or U+FFFD where the line has other characters (lost on the way, as a pipe in another "
     u"charset loses them); nothing was replaced (--lossy writes it)",
     N_("the text has ? or U+FFFD where the line has other characters (lost on the way, as a pipe in another "
        "charset loses them); nothing was replaced (--lossy writes it)"),
     false},
};

// The mark that opens every message of the run; the Japanese texts carry it
// themselves ("◆ファイルを…"), an English id is shown after it and a space.
constexpr char kMark[] = "\xE2\x97\x86 ";

constexpr std::u16string_view kNotReplacedAfterConversion = u"◆置換に失敗しました（このファイルの内容を見直してください）。";

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

KanjiCode KindNamed(std::u16string_view name) {
  for (KanjiCode kind = KC_UNKNOWN; kind <= KC_UTF7; ++kind) {
    if (name == KanjiCodeName(kind)) return kind;
  }
  return KC_UNKNOWN;
}

// The first character of text that the charset cannot hold, with its
// position in characters from 1; false when every one can be written.
bool FirstUnwritable(const std::u16string& text, const char* charset, std::u16string& character,
                     std::size_t& column) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool found = false;
  column = 0;
  for (std::size_t i = 0; i < text.size() && !found;) {
    const std::size_t width = (i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 2 : 1;
    std::string utf8 = ToUtf8(text.substr(i, width));
    ++column;
    char out[32];
    char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
      character = text.substr(i, width);
      found = true;
    }
    i += width;
  }
  iconv_close(cd);
  return found;
}

std::string CodePoint(std::u16string_view character) {
  char32_t c = character[0];
  if (character.size() == 2) c = 0x10000 + ((c - 0xD800) << 10) + (character[1] - 0xDC00);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// The text of a "path(N): text" reference: after the first "(digits): ".
std::u16string ReferenceText(std::u16string_view reference) {
  for (std::size_t at = reference.find(u"): "); at != std::u16string_view::npos;
       at = reference.find(u"): ", at + 1)) {
    std::size_t open = at;
    while (open > 0 && reference[open - 1] >= u'0' && reference[open - 1] <= u'9') --open;
    if (open < at && open > 0 && reference[open - 1] == u'(') return std::u16string(reference.substr(at + 3));
  }
  return {};
}

// A message's sentence: its translation, which carries the mark, or the
// English id after the mark.
std::string Marked(const char* english, std::initializer_list<std::pair<std::string_view, std::string>> fields = {}) {
  const char* translated = dgettext(kDomain, english);
  std::string text = Tr(english, fields);
  return translated == english ? kMark + text : text;
}

// Shown as the core wrote it: its detail on the lines below the sentence.
std::string Sentence(const std::string& sentence, std::u16string_view rest) {
  while (!rest.empty() && (rest.back() == u'\n' || rest.back() == u'\r')) rest.remove_suffix(1);
  if (rest.empty()) return sentence;
  if (rest.front() != u'\n') return sentence + "\n" + ToUtf8(rest);
  return sentence + ToUtf8(rest);
}

// A conversion failure: the kind its text names, then the detail.
std::string ConversionFailure(std::u16string_view text, bool undecodable) {
  const std::size_t end = text.find(kConversionFailureTail, kConversionFailureHead.size());
  if (end == std::u16string_view::npos) return ToUtf8(text);
  const std::u16string_view kindName = text.substr(kConversionFailureHead.size(), end - kConversionFailureHead.size());
  const KanjiCode kind = KindNamed(kindName);
  const std::u16string_view rest = text.substr(end + kConversionFailureTail.size());
  if (undecodable) {
    return Sentence(Marked(kUndecodableEnglish, {{"charset", KindName(kind)}, {"kind", ToUtf8(kindName)}}), rest);
  }
  std::u16string character;
  std::size_t column = 0;
  const std::u16string lineText = ReferenceText(rest.substr(0, rest.find_last_not_of(u'\n') + 1));
  if (!FirstUnwritable(lineText, KanjiCodeCharset(kind), character, column)) {
    return Sentence(Marked(kUndecodableEnglish, {{"charset", KindName(kind)}, {"kind", ToUtf8(kindName)}}), rest);
  }
  return Sentence(Marked(kConversionFailureEnglish, {{"character", "'" + ToUtf8(character) + "'"},
                                                 {"codepoint", CodePoint(character)},
                                                 {"column", std::to_string(column)},
                                                 {"charset", KindName(kind)},
                                                 {"kind", ToUtf8(kindName)}}),
                  rest);
}

std::string Shown(std::u16string_view text, bool undecodable) {
  if (text.starts_with(kConversionFailureHead)) return ConversionFailure(text, undecodable);
  const CoreMessage* best = nullptr;
  for (const CoreMessage& message : kCoreMessages) {
    if (text.starts_with(message.core) && (!best || message.core.size() > best->core.size())) best = &message;
  }
  if (!best) return ToUtf8(text);
  // Untranslated, the core's own English text is shown as it is.
  const std::string sentence = Marked(best->english);
  return Sentence(!best->plugin && sentence == kMark + std::string(best->english) ? ToUtf8(best->core) : sentence,
                  text.substr(best->core.size()));
}

}  // namespace

void InitMessages() {
  setlocale(LC_MESSAGES, "");
  std::string directory;
  const std::string executable = ExecutableDirectory();
  if (!executable.empty() && IsDirectory(executable + "/locale")) {
    directory = executable + "/locale";
  } else if (!executable.empty() && IsDirectory(executable + "/../share/locale")) {
    directory = executable + "/../share/locale";
  } else {
    directory = TARNWICK_LOCALEDIR;
  }
  bindtextdomain(kDomain, directory.c_str());
  // The texts are UTF-8 whatever the locale's character type says.
  bind_textdomain_codeset(kDomain, "UTF-8");
  // The system's texts (strerror) likewise, which the C library translates
  // in its own domain once LC_MESSAGES is the user's.
  bind_textdomain_codeset("libc", "UTF-8");
  textdomain(kDomain);
  // The search room's own messages come from the same catalogue.
  search::SetTranslator([](const char* english) -> const char* { return dgettext(kDomain, english); });
}

std::string Tr(const char* english) { return dgettext(kDomain, english); }

std::string Tr(const char* english, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  return search::WithFields(Tr(english), fields);
}

std::string Trn(const char* singular, const char* plural, std::uint64_t n) {
  // A count past what the catalogue's plural rule takes keeps its last
  // digits, which choose the form as the whole count would.
  const unsigned long form =
      n <= ULONG_MAX ? static_cast<unsigned long>(n) : static_cast<unsigned long>(n % 1000000 + 1000000);
  std::string text = dngettext(kDomain, singular, plural, form);
  const std::string count = std::to_string(n);
  for (std::size_t at; (at = text.find("{n}")) != std::string::npos;) text.replace(at, 3, count);
  return text;
}

std::span<const CoreMessage> CoreMessages() { return kCoreMessages; }

std::string KindName(KanjiCode kind) {
  switch (kind) {
    case KC_EUCorSJIS: return "EUC-JP or Shift_JIS";
    case KC_ASCII: return "ASCII";
    case KC_JIS: return "ISO-2022-JP";
    case KC_EUC: return "EUC-JP";
    case KC_SJIS: return "Shift_JIS (CP932)";
    case KC_BROKEN: return "damaged Japanese text";
    case KC_DATA: return "binary data";
    case KC_UTF16BE: return "UTF-16BE with byte-order mark";
    case KC_UTF16LE: return "UTF-16LE with byte-order mark";
    case KC_UTF16BE_NOBOM: return "UTF-16BE";
    case KC_UTF16LE_NOBOM: return "UTF-16LE";
    case KC_UTF8: return "UTF-8 with signature";
    case KC_UTF8N: return "UTF-8";
    case KC_UTF7: return "UTF-7";
    default: return "not text (no charset fits)";
  }
}

std::vector<std::string> ShownMessages(std::span<const RunMessage> messages) {
  std::vector<std::string> out;
  std::u16string lastConversionDetail;
  for (const RunMessage& message : messages) {
    const std::u16string_view text = message.text;
    if (text.starts_with(kNotReplacedAfterConversion) && !lastConversionDetail.empty()) {
      // The same line, said already by the conversion failure before it.
      std::u16string_view detail = text.substr(kNotReplacedAfterConversion.size());
      if (detail == lastConversionDetail) {
        lastConversionDetail.clear();
        continue;
      }
    }
    lastConversionDetail.clear();
    if (text.starts_with(kConversionFailureHead)) {
      const std::size_t end = text.find(kConversionFailureTail);
      if (end != std::u16string_view::npos) {
        std::u16string_view detail = text.substr(end + kConversionFailureTail.size());
        while (!detail.empty() && detail.back() == u'\n') detail.remove_suffix(1);
        lastConversionDetail.assign(detail);
      }
    }
    out.push_back(Shown(text, false));
    std::u16string_view system = message.systemText;
    while (!system.empty() && (system.back() == u'\n' || system.back() == u'\r')) system.remove_suffix(1);
    if (!system.empty()) out.back() += "\n" + ToUtf8(system);
  }
  return out;
}

std::string ShownHeading(std::u16string_view heading) {
  // The core's heading, with the line's number and the limit in it.
  constexpr std::u16string_view kHead = u"置換対象行（", kMiddle = u"）が規定（", kTail = u"バイト）以上です。";
  const std::size_t middle = heading.find(kMiddle);
  if (!heading.starts_with(kHead) || middle == std::u16string_view::npos || !heading.ends_with(kTail)) {
    return ToUtf8(heading);
  }
  const std::size_t limitAt = middle + kMiddle.size();
  return Tr(kLongLineHeadingEnglish,
            {{"line", ToUtf8(heading.substr(kHead.size(), middle - kHead.size()))},
             {"limit", ToUtf8(heading.substr(limitAt, heading.size() - kTail.size() - limitAt))}});
}

std::string ShownMessage(std::u16string_view text) { return Shown(text, true); }

}  // namespace tarnwick
