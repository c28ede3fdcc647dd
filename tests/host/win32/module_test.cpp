// What the editor sees before it calls a filter: the exports by name and
// ordinal, the filter table, the interface version, and the resources the
// dialogs are made from.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <set>
#include <vector>

#include "harness.h"

namespace tarnwick::wintest {
namespace {

// Checks the plug-in from outside, as a loaded module and as a file on disk, against literal
// values. Apart from the version test, which reads the file at PluginPath, a test makes its own
// Plugin and stops at once if it did not load. The two template tests pass through ReadTemplate,
// which walks the resource bytes with a TemplateReader into a DialogTemplate; ExpectFrame and
// ExpectControls then compare that with the expected layout. The text-fit test instead creates the
// dialogs as windows, because widths in pixels exist only once a font is chosen.
TEST(PluginModule, ExportsEachEntryByNameAndOrdinal) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded()) << "cannot load " << Narrow(PluginPath());
  const struct {
    const char* name;
    int ordinal;
  } entries[] = {{"EnumHidemaruFilter", 1}, {"HidemaruFilterGetVersion", 2}, {"Replace", 3}, {"Setup", 4}};
  for (const auto& entry : entries) {
    FARPROC byName = GetProcAddress(plugin.module(), entry.name);
    // GetProcAddress takes a name whose high word is zero as an ordinal, which is what
    // MAKEINTRESOURCEA produces.
    FARPROC byOrdinal = GetProcAddress(plugin.module(), MAKEINTRESOURCEA(entry.ordinal));
    // Checked apart from the comparison below, since two failed lookups would both be null and
    // compare equal.
    EXPECT_NE(byName, nullptr) << entry.name;
    EXPECT_EQ(byName, byOrdinal) << entry.name << " is not ordinal " << entry.ordinal;
  }
  // The next ordinal must be free, so an export added after Setup shows up here.
  EXPECT_EQ(GetProcAddress(plugin.module(), MAKEINTRESOURCEA(5)), nullptr);
}

// The record as this build lays it out: 20 bytes on 32-bit Windows, the same
// fields with 8-byte pointers (40 bytes) on 64-bit.
struct FilterRecord {
  // On 64-bit the compiler puts four bytes of alignment after this field: 4 + 4 + 3 * 8 + 4 = 36,
  // rounded up to 40 so that the pointers stay aligned in an array. On 32-bit there is no gap: 4 +
  // 3 * 4 + 4 = 20.
  std::uint32_t size;
  const char* exportName;
  const char* firstName;
  const char* secondName;
  std::uint8_t flags;
  std::uint8_t reserved;
  // Being a named field, these bytes can be compared with zero; an unnamed gap at the end of the
  // struct could not be.
  std::uint8_t padding[2];
};

// The table carries no count, so rows 0 and 1 are checked by content and row 2 has to be the
// terminator. Indexing moves by sizeof(FilterRecord), which is why the struct must match the
// module's own layout byte for byte.
TEST(PluginModule, FilterTableListsReplaceAndSetupThenAnEmptyRecord) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  const auto* table = static_cast<const FilterRecord*>(plugin.enumFilters());
  ASSERT_NE(table, nullptr);
  // A second call must return the same address, so a table allocated anew for each call fails
  // here.
  EXPECT_EQ(table, plugin.enumFilters()) << "the table is static";

  const char* exports[] = {"Replace", "Setup"};
  for (int row = 0; row < 2; ++row) {
    const FilterRecord& record = table[row];
    SCOPED_TRACE(exports[row]);
    EXPECT_EQ(record.size, sizeof(FilterRecord));
    // Fatal, because the name is handed to GetProcAddress below; EXPECT_STREQ alone would report a
    // null and carry on.
    ASSERT_NE(record.exportName, nullptr);
    EXPECT_STREQ(record.exportName, exports[row]);
    EXPECT_STREQ(record.firstName, "Tarnwick");
    EXPECT_STREQ(record.secondName, "Tarnwick");
    EXPECT_EQ(record.flags, 9);
    EXPECT_EQ(record.reserved, 0);
    EXPECT_EQ(record.padding[0], 0);
    EXPECT_EQ(record.padding[1], 0);
    // The name the table gives is the name the filter is exported by.
    EXPECT_NE(GetProcAddress(plugin.module(), record.exportName), nullptr);
  }
  // The end of the table: every byte zero.
  const auto* end = reinterpret_cast<const unsigned char*>(&table[2]);
  // Goes byte by byte rather than field by field, so the alignment gap after size on 64-bit must
  // be zero too.
  for (size_t i = 0; i < sizeof(FilterRecord); ++i) EXPECT_EQ(end[i], 0) << "byte " << i;
  // Read-only: the editor must not be able to change it by accident.
  MEMORY_BASIC_INFORMATION memory{};
  // VirtualQuery returns the number of bytes it filled in, 0 on failure. After a failure Protect
  // would still be 0 from the initializer and the mask test below would pass, so the call is
  // asserted first.
  ASSERT_NE(VirtualQuery(table, &memory, sizeof memory), 0u);
  // Copy-on-write counts as writable here: a page of a module's writable data section can report
  // PAGE_WRITECOPY until it is first written to.
  EXPECT_EQ(memory.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE | PAGE_WRITECOPY), 0u);
}

TEST(PluginModule, ReportsInterfaceVersion0x00020032) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  EXPECT_EQ(plugin.version(), 0x00020032u);
  // The same value in decimal: 2 * 65536 + 50 = 131122.
  EXPECT_EQ(plugin.version(), 131122u);
}

// --- Dialog templates, read back from the module's resources.

struct TemplateControl {
  // Signed, so the id 0xFFFFFFFF that labels carry in the template reads as -1.
  std::int32_t id;
  std::wstring windowClass;  // "#0080" style for the predefined classes
  std::wstring text;
  // In dialog units, as the template stores them, not in pixels.
  std::int16_t x, y, cx, cy;
  std::uint32_t style;
  std::uint32_t exStyle;
};

// Filled by ReadTemplate. The strings are copies, so a DialogTemplate does not depend on the
// module staying loaded. An empty menu or windowClass means that the template names none.
struct DialogTemplate {
  std::uint32_t style = 0, exStyle = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::wstring menu, windowClass, caption, font;
  std::uint16_t pointSize = 0, weight = 0;
  std::uint8_t italic = 0, charset = 0;
  std::vector<TemplateControl> controls;
};

// A forward cursor over the template bytes. It knows no end, so the caller must ask for the fields
// in exactly the order and width of the format; one field left out shifts everything read after
// it.
class TemplateReader {
 public:
  explicit TemplateReader(const std::uint8_t* at) : at_(at), start_(at) {}
  // memcpy reads the value without requiring at_ to be aligned for its type.
  std::uint16_t Word() { std::uint16_t v; std::memcpy(&v, at_, 2); at_ += 2; return v; }
  std::uint32_t Dword() { std::uint32_t v; std::memcpy(&v, at_, 4); at_ += 4; return v; }
  std::uint8_t Byte() { return *at_++; }
  // Consumes the terminating zero as well, leaving the cursor on the field after the string. An
  // empty string therefore takes two bytes.
  std::wstring String() {
    std::wstring text;
    for (std::uint16_t unit; (unit = Word()) != 0;) text.push_back(static_cast<wchar_t>(unit));
    return text;
  }
  // A name or ordinal: 0 (none), FFFF then a number, or a string.
  std::wstring NameOrOrdinal() {
    // Looks at the first unit without moving on, because in the string case it is the first
    // character and String must still read it. A zero falls through to String too, which consumes
    // it and returns an empty string.
    std::uint16_t first;
    std::memcpy(&first, at_, 2);
    if (first == 0xFFFF) {
      at_ += 2;
      wchar_t text[8];
      // The bytes FF FF 80 00 give "#0080". Four hex digits hold any 16-bit value, so the text
      // needs at most six units with its terminator.
      wsprintfW(text, L"#%04X", Word());
      return text;
    }
    return String();
  }
  // Alignment counts from the start of the template, not from the absolute address: offset 30
  // moves to 32, and offset 32 stays.
  void AlignDword() { while ((at_ - start_) % 4 != 0) ++at_; }
  void Skip(size_t bytes) { at_ += bytes; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* start_;
};

// Reads the header, then the font, then the controls, in the order of an extended template. Both
// failures throw, which GoogleTest reports as a failure of the calling test.
DialogTemplate ReadTemplate(HMODULE module, int id) {
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id), 1041);
  if (found == nullptr) throw std::runtime_error("no Japanese dialog template");
  // The bytes belong to the loaded module and are not freed here, so the caller's Plugin must live
  // until this function returns.
  TemplateReader read(static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found))));
  DialogTemplate dialog;
  // The operands of || run left to right, so the version word is read before the signature. A
  // template in the older format starts with its style instead and is refused here.
  if (read.Word() != 1 || read.Word() != 0xFFFF) throw std::runtime_error("not an extended template");
  read.Dword();  // help id
  dialog.exStyle = read.Dword();
  dialog.style = read.Dword();
  const std::uint16_t count = read.Word();
  // Coordinates are signed in the format; the cast turns 0xFFFF back into -1.
  dialog.x = static_cast<std::int16_t>(read.Word());
  dialog.y = static_cast<std::int16_t>(read.Word());
  dialog.cx = static_cast<std::int16_t>(read.Word());
  dialog.cy = static_cast<std::int16_t>(read.Word());
  dialog.menu = read.NameOrOrdinal();
  dialog.windowClass = read.NameOrOrdinal();
  dialog.caption = read.String();
  // The fields from here to the font name are in a template only when its style asks for a font. A
  // dialog added without one could not be read this way.
  dialog.pointSize = read.Word();
  dialog.weight = read.Word();
  dialog.italic = read.Byte();
  dialog.charset = read.Byte();
  dialog.font = read.String();
  for (int i = 0; i < count; ++i) {
    // Each control starts on a 4-byte boundary, but the strings before it can end on an odd word.
    // Aligning at the top of the loop also covers the gap between the font name and the first
    // control.
    read.AlignDword();
    TemplateControl control{};
    read.Dword();  // help id
    control.exStyle = read.Dword();
    control.style = read.Dword();
    control.x = static_cast<std::int16_t>(read.Word());
    control.y = static_cast<std::int16_t>(read.Word());
    control.cx = static_cast<std::int16_t>(read.Word());
    control.cy = static_cast<std::int16_t>(read.Word());
    control.id = static_cast<std::int32_t>(read.Dword());
    control.windowClass = read.NameOrOrdinal();
    // Read like the class, since a control's title may be a resource number instead of text.
    control.text = read.NameOrOrdinal();
    // The byte count is read first, which moves the cursor past it, and then that many bytes are
    // skipped. With a count of 0 the cursor stays just after the count.
    read.Skip(read.Word());  // creation data
    dialog.controls.push_back(control);
  }
  return dialog;
}

// Compares in template order, which is also the tab order, so two swapped controls fail even when
// both are otherwise right.
void ExpectControls(const DialogTemplate& dialog, const std::vector<TemplateControl>& expected) {
  // Keeps the indexing below in range. A fatal failure leaves just this function; the calling test
  // goes on.
  ASSERT_EQ(dialog.controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TemplateControl& got = dialog.controls[i];
    const TemplateControl& want = expected[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ")");
    EXPECT_EQ(got.id, want.id);
    // Class names are case-insensitive; windres writes them upper-case.
    EXPECT_EQ(_wcsicmp(got.windowClass.c_str(), want.windowClass.c_str()), 0)
        << Narrow(got.windowClass) << " is not " << Narrow(want.windowClass);
    EXPECT_EQ(Narrow(got.text), Narrow(want.text));
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style;
    EXPECT_EQ(got.exStyle, 0u);
  }
}

// Takes as parameters what differs between the two dialogs; position, caption and font are common
// to both and fixed here.
void ExpectFrame(const DialogTemplate& dialog, std::uint32_t style, std::int16_t cx, std::int16_t cy) {
  EXPECT_EQ(dialog.style, style) << std::hex << dialog.style;
  EXPECT_EQ(dialog.exStyle, 0u);
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  EXPECT_EQ(dialog.cx, cx);
  EXPECT_EQ(dialog.cy, cy);
  EXPECT_EQ(dialog.menu, L"");
  EXPECT_EQ(dialog.windowClass, L"");
  EXPECT_EQ(dialog.caption, L"Tarnwick");
  EXPECT_EQ(dialog.font, L"MS Shell Dlg");
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_EQ(dialog.weight, 400);
  EXPECT_EQ(dialog.italic, 0);
  EXPECT_EQ(dialog.charset, 1);
}

// The predefined class numbers for button, edit and static, spelled the way NameOrOrdinal formats
// them.
const std::wstring kButton = L"#0080", kEdit = L"#0081", kStatic = L"#0082";

TEST(PluginResources, ProgressDialogTemplate101) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  const DialogTemplate dialog = ReadTemplate(plugin.module(), 101);
  ExpectFrame(dialog, 0x80C000C8, 186, 106);
  // The columns leave a gap of two dialog units: the labels end at 6 + 92 = 98 and their values
  // start at 100. The values end at 100 + 77 = 177, as does the file name at 36 + 141.
  ExpectControls(dialog, {
      {2, kButton, W("キャンセル"), 68, 86, 50, 14, 0x50010000, 0},
      {-1, kStatic, W("処理中:"), 6, 6, 28, 8, 0x50020000, 0},
      {-1, kStatic, W("処理済行数:"), 6, 18, 92, 8, 0x50020000, 0},
      {-1, kStatic, W("処理済ファイル数:"), 6, 30, 92, 8, 0x50020000, 0},
      {-1, kStatic, W("スキップ行数:"), 6, 42, 92, 8, 0x50020000, 0},
      {-1, kStatic, W("スキップファイル数:"), 6, 54, 92, 8, 0x50020000, 0},
      {1002, kStatic, L"", 36, 6, 141, 8, 0x50020002, 0},
      {1003, kStatic, L"0", 100, 18, 77, 8, 0x50020002, 0},
      {1004, kStatic, L"0", 100, 30, 77, 8, 0x50020002, 0},
      {1005, kStatic, L"0", 100, 42, 77, 8, 0x50020002, 0},
      {1006, kStatic, L"0", 100, 54, 77, 8, 0x50020002, 0},
      {1001, L"msctls_progress32", L"", 6, 68, 174, 12, 0x50800000, 0},
  });
}

TEST(PluginResources, ConfirmationDialogTemplate102) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  const DialogTemplate dialog = ReadTemplate(plugin.module(), 102);
  ExpectFrame(dialog, 0x80C800C8, 312, 214);
  // The three buttons at the bottom are 80 wide and 10 apart: 26 to 106, 116 to 196, 206 to 286.
  // That leaves 26 units on the right of the 312, the same as on the left.
  ExpectControls(dialog, {
      {1007, kStatic, W("スタティック"), 6, 6, 300, 8, 0x50020000, 0},
      {1008, kEdit, L"", 6, 14, 300, 14, 0x50810880, 0},
      {-1, kStatic, W("置換前:"), 6, 34, 28, 8, 0x50020000, 0},
      {1009, kEdit, L"", 6, 42, 300, 56, 0x50A10804, 0},
      {-1, kStatic, W("置換後の内容（この内容で置換します）:"), 6, 104, 300, 8, 0x50020000, 0},
      {1010, kEdit, L"", 6, 112, 300, 56, 0x50A10004, 0},
      {1011, kButton, W("以降問い合わせない"), 6, 174, 300, 10, 0x50010003, 0},
      {1, kButton, W("置換して継続"), 26, 194, 80, 14, 0x50010000, 0},
      {1012, kButton, W("置換せずに継続"), 116, 194, 80, 14, 0x50010000, 0},
      {1013, kButton, W("すべてキャンセル"), 206, 194, 80, 14, 0x50010000, 0},
  });
}

// Every static text of both dialogs shows whole in the dialog font as the
// system lays the dialog out: its text is no wider than its control, and no
// label reaches into the control beside it. Measured with the Japanese font
// the prefix gives the dialogs (scripts/test-windows installs it).
INT_PTR CALLBACK InertDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  // TRUE for WM_INITDIALOG lets the system set the first focus; FALSE leaves other messages to the
  // dialog manager.
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// What is measured while the dialog exists, copied out so that the checks can run after it is
// destroyed.
struct StaticText {
  std::wstring text;
  RECT rect{};  // in the dialog's client coordinates
  int width = 0;  // of the text in the control's font, in pixels
};

TEST(PluginResources, EveryStaticTextFitsItsControl) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  // Dialog 101's bar, whose class the plug-in registers only in Replace.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  // One control of an unregistered class is enough to make CreateDialogParamW fail for the whole
  // dialog.
  ASSERT_TRUE(InitCommonControlsEx(&controls));
  for (int id : {101, 102}) {
    SCOPED_TRACE("dialog " + std::to_string(id));
    HWND dialog = CreateDialogParamW(plugin.module(), MAKEINTRESOURCEW(id), nullptr, InertDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    std::vector<StaticText> statics;
    bool japaneseGlyphs = true;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t className[32] = {};
      GetClassNameW(child, className, 32);
      if (_wcsicmp(className, L"Static") != 0) continue;
      StaticText item;
      wchar_t text[256] = {};
      GetWindowTextW(child, text, 256);
      item.text = text;
      GetWindowRect(child, &item.rect);
      // A RECT is passed as its two corner points; the null source window stands for screen
      // coordinates.
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&item.rect), 2);
      HDC dc = GetDC(child);
      // A DC from GetDC starts with the system font, so without this the width would be that of a
      // font the control does not draw with.
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
      SIZE size{};
      GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &size);
      item.width = size.cx;
      WORD glyph = 0;
      // With this flag a missing glyph comes back as 0xFFFF. One kanji used in the labels serves
      // as the sample for the whole font.
      if (GetGlyphIndicesW(dc, L"処", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) != 1 || glyph == 0xFFFF) {
        japaneseGlyphs = false;
      }
      // The old font goes back before the DC is released, so the dialog's font is not left
      // selected when DestroyWindow ends its use.
      SelectObject(dc, old);
      ReleaseDC(child, dc);
      statics.push_back(item);
    }
    // Done before the skip and the checks, since GTEST_SKIP returns from the test and would
    // otherwise leave the window open.
    DestroyWindow(dialog);
    if (!japaneseGlyphs) GTEST_SKIP() << "the dialog font has no Japanese glyphs here (fonts-noto-cjk)";
    for (const StaticText& item : statics) {
      EXPECT_LE(item.width, item.rect.right - item.rect.left)
          << "\"" << Narrow(item.text) << "\" is cut off in its control";
      // The texts shown side by side on one line do not overlap.
      for (const StaticText& other : statics) {
        // Controls share a line when their tops are the same pixel row. The address comparison
        // leaves out the item itself.
        if (&other == &item || other.rect.top != item.rect.top) continue;
        // Of two controls side by side, just the left one is tested against the right one. In
        // dialog 101 the label's right edge, 98 units, has to stay at or before the value's left
        // edge, 100.
        if (other.rect.left >= item.rect.left) {
          EXPECT_LE(item.rect.right, other.rect.left)
              << "\"" << Narrow(item.text) << "\" reaches into \"" << Narrow(other.text) << "\"";
        }
      }
    }
  }
}

TEST(PluginResources, OnlyDialogsAVersionAndAnAsInvokerManifest) {
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  std::set<ULONG_PTR> types;
  EnumResourceTypesW(
      plugin.module(),
      [](HMODULE, LPWSTR type, LONG_PTR found) CALLBACK -> BOOL {
        // A numeric type arrives as a small number in the pointer. A type with a string name would
        // enter the set as an address and make the comparison below fail.
        reinterpret_cast<std::set<ULONG_PTR>*>(found)->insert(reinterpret_cast<ULONG_PTR>(type));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types));
  // RT_DIALOG, RT_VERSION and RT_MANIFEST; no string table or icon.
  EXPECT_EQ(types, (std::set<ULONG_PTR>{5, 16, 24}));

  HRSRC manifest = FindResourceExW(plugin.module(), MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2), 1033);
  ASSERT_NE(manifest, nullptr);
  // The size is passed because resource data need not end with a zero.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(plugin.module(), manifest))),
                         SizeofResource(plugin.module(), manifest));
  EXPECT_NE(text.find("requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\""), std::string::npos)
      << text;
  EXPECT_EQ(text.find("dependency"), std::string::npos) << "the manifest asks for nothing else";
}

// The version resource, as the file's properties on Windows read it: the
// project's version as numbers and as text, in Japanese (1041), Unicode.
TEST(PluginResources, VersionResourceHoldsTheProjectsVersion) {
  const std::wstring path = PluginPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << Narrow(path);
  // VerQueryValueW returns pointers into this buffer, so it has to outlive fixed, translation and
  // the strings below.
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string version = TARNWICK_VERSION;
  // Major and minor are the two halves of the MS value, and the third number is the high half of
  // LS: 0x00010002 with 0x00030000 gives "1.2.3". The fourth number is left out, so
  // TARNWICK_VERSION must have three parts.
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, version);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // The length is in bytes: one language and code page pair is two WORDs.
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 1041);
  EXPECT_EQ(translation[1], 1200);

  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"FileVersion", W(version.c_str())},
      {L"ProductVersion", W(version.c_str())},
      {L"ProductName", L"Tarnwick"},
      {L"OriginalFilename", L"Tarnwick.hmf"},
  };
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041104B0\\") + s.name;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << Narrow(s.name);
    EXPECT_EQ(std::wstring(value), s.value) << Narrow(s.name);
  }
  wchar_t* copyright = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\041104B0\\LegalCopyright",
                             reinterpret_cast<void**>(&copyright), &length));
  EXPECT_NE(std::wstring(copyright).find(L"Copyright"), std::wstring::npos);
}

}  // namespace
}  // namespace tarnwick::wintest
