// Writes src/document/variant_tables.inc: the Unicode code points that the
// common converters give for one and the same JIS code. Every code of the
// Japanese charsets (JIS X 0208 with the CP932 extensions, JIS X 0212, the
// half-width katakana, the single bytes) is decoded by each converter; where
// two converters disagree, the code points they give are variants of one
// another (〜 U+301C and ～ U+FF5E for EUC-JP A1 C1, for instance). Variants
// are joined into classes; each member is written with its class's smallest
// member as key.
//
// Converters: the C library's iconv ("CP932", "EUC-JP", "EUC-JP-MS"),
// always; GNU libiconv ("CP932", "EUC-JP") when --libiconv names a shared
// library built from its sources; the WHATWG Encoding Standard's Shift_JIS
// and EUC-JP decoders when --whatwg names a file holding its indexes (the
// text-encoding package's lib/encoding-indexes.js). tools/gen-variants.sh
// fetches and builds both and runs this with them.
//
// A converter's one-way mappings count too: a code point that it encodes
// into a multi-byte code it decodes to something else (U+2014 into the code
// of U+2015 in "CP932") is a variant of that. One-way mappings into single
// bytes (U+00A5 into 5C) are left out: a backslash is no yen sign.
//
// Private-use code points (user-defined areas) are no variants of anything:
// a converter that puts its user-defined area where another has characters
// gives other characters, not other mappings.
//
// Usage: gen_variants [--libiconv LIB] [--whatwg INDEXES] [OUTPUT]
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A JIS position: plane 0 single bytes (cell = byte), 1 JIS X 0208 (rows past
// 94 are those of CP932's lead bytes F0-FC), 2 JIS X 0212, 3 half-width
// katakana (cell = the byte in Shift_JIS, A1-DF).
struct Position {
  int plane, row, cell;
  bool operator<(const Position& o) const {
    return plane != o.plane ? plane < o.plane : row != o.row ? row < o.row : cell < o.cell;
  }
};

enum class Family { ShiftJis, Euc };

bool IsPrivateUse(long cp) { return cp >= 0xE000 && cp <= 0xF8FF; }

// The bytes of a position in a charset family; empty when it has none there.
std::string BytesOf(Family family, const Position& p) {
  std::string b;
  auto put = [&b](int v) { b += static_cast<char>(v); };
  switch (p.plane) {
    case 0:
      put(p.cell);
      break;
    case 1:
      if (family == Family::Euc) {
        if (p.row > 94) return {};
        put(0xA0 + p.row), put(0xA0 + p.cell);
      } else {
        const int r = p.row;
        const int lead = r <= 62 ? 0x81 + (r - 1) / 2 : r <= 94 ? 0xE0 + (r - 63) / 2 : 0xF0 + (r - 95) / 2;
        const int trail = (r % 2 == 1) ? p.cell + 0x3F + (p.cell >= 64 ? 1 : 0) : p.cell + 0x9E;
        put(lead), put(trail);
      }
      break;
    case 2:
      if (family != Family::Euc) return {};
      put(0x8F), put(0xA0 + p.row), put(0xA0 + p.cell);
      break;
    case 3:
      if (family == Family::Euc) put(0x8E);
      put(p.cell);
      break;
  }
  return b;
}

std::vector<Position> AllPositions() {
  std::vector<Position> all;
  for (int b = 0; b < 0x80; ++b) all.push_back({0, 0, b});
  for (int r = 1; r <= 120; ++r)
    for (int c = 1; c <= 94; ++c) all.push_back({1, r, c});
  for (int r = 1; r <= 94; ++r)
    for (int c = 1; c <= 94; ++c) all.push_back({2, r, c});
  for (int b = 0xA1; b <= 0xDF; ++b) all.push_back({3, 0, b});
  return all;
}

// One converter's answer for a position: the one code point its bytes decode
// to, or -1.
using Decode = std::function<long(const Position&)>;

struct IconvEntry {
  void* (*open)(const char*, const char*);
  std::size_t (*convert)(void*, char**, std::size_t*, char**, std::size_t*);
  int (*close)(void*);
};

void* GlibcOpen(const char* to, const char* from) { return iconv_open(to, from); }
std::size_t GlibcConvert(void* cd, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
  return iconv(static_cast<iconv_t>(cd), in, inLeft, out, outLeft);
}
int GlibcClose(void* cd) { return iconv_close(static_cast<iconv_t>(cd)); }

// Descriptors of the decoders, closed before the program ends.
std::vector<std::pair<IconvEntry, void*>> g_opened;

// An iconv decoder; null when the library lacks the charset.
Decode IconvDecoder(const IconvEntry& api, const char* charset, Family family) {
  void* cd = api.open("UTF-32LE", charset);
  if (cd == reinterpret_cast<void*>(-1)) return nullptr;
  g_opened.push_back({api, cd});
  return [api, cd, family](const Position& p) -> long {
    const std::string bytes = BytesOf(family, p);
    if (bytes.empty()) return -1;
    api.convert(cd, nullptr, nullptr, nullptr, nullptr);
    char in[4];
    std::memcpy(in, bytes.data(), bytes.size());
    char* inPtr = in;
    std::size_t inLeft = bytes.size();
    std::uint32_t out[4];
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    if (api.convert(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return -1;
    if (inLeft != 0 || sizeof out - outLeft != sizeof out[0]) return -1;
    return static_cast<long>(out[0]);
  };
}

// The position of a multi-byte code of a family, or plane -1.
Position PositionOf(Family family, const std::string& bytes) {
  auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (family == Family::Euc) {
    if (bytes.size() == 2 && at(0) == 0x8E) return {3, 0, at(1)};
    if (bytes.size() == 2 && at(0) >= 0xA1) return {1, at(0) - 0xA0, at(1) - 0xA0};
    if (bytes.size() == 3 && at(0) == 0x8F) return {2, at(1) - 0xA0, at(2) - 0xA0};
    return {-1, 0, 0};
  }
  if (bytes.size() == 1 && at(0) >= 0xA1 && at(0) <= 0xDF) return {3, 0, at(0)};
  if (bytes.size() != 2) return {-1, 0, 0};
  const int lead = at(0), trail = at(1);
  const int pair = lead <= 0x9F ? lead - 0x81 : lead <= 0xEF ? lead - 0xE0 + 31 : lead - 0xF0 + 47;
  if (trail >= 0x9F) return {1, 2 * pair + 2, trail - 0x9E};
  return {1, 2 * pair + 1, trail - 0x3F - (trail >= 0x80 ? 1 : 0)};
}

// Every code point below U+10000 (less surrogates and private use) that an
// iconv encoder turns into a multi-byte code, with the code's position.
bool EncodeAll(const IconvEntry& api, const char* charset, Family family,
               std::vector<std::pair<Position, long>>& out) {
  void* cd = api.open(charset, "UTF-32LE");
  if (cd == reinterpret_cast<void*>(-1)) return false;
  for (long cp = 0x80; cp < 0x10000; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || IsPrivateUse(cp)) continue;
    api.convert(cd, nullptr, nullptr, nullptr, nullptr);
    std::uint32_t unit = static_cast<std::uint32_t>(cp);
    char* inPtr = reinterpret_cast<char*>(&unit);
    std::size_t inLeft = sizeof unit;
    char buffer[16];
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    if (api.convert(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) continue;
    const Position p = PositionOf(family, std::string(buffer, sizeof buffer - outLeft));
    if (p.plane >= 0) out.push_back({p, cp});
  }
  api.close(cd);
  return true;
}

// The WHATWG indexes: one array of code points (or null) per name.
bool ReadIndex(const std::string& text, const char* name, std::vector<long>& out) {
  const std::string key = std::string("\"") + name + "\":[";
  std::size_t at = text.find(key);
  if (at == std::string::npos) return false;
  at += key.size();
  out.clear();
  while (at < text.size() && text[at] != ']') {
    if (text.compare(at, 4, "null") == 0) {
      out.push_back(-1);
      at += 4;
    } else {
      char* end = nullptr;
      const long v = std::strtol(text.c_str() + at, &end, 10);
      if (end == text.c_str() + at) return false;
      out.push_back(v);
      at = static_cast<std::size_t>(end - text.c_str());
    }
    if (at < text.size() && text[at] == ',') ++at;
  }
  return at < text.size();
}

// The Encoding Standard's decoders, by position: Shift_JIS reads the jis0208
// index for every two-byte code outside its user-defined area (pointers 8836
// to 10715); EUC-JP reads jis0208 for rows 1-94 and jis0212 for 8F codes.
Decode WhatwgDecoder(const std::vector<long>& jis0208, const std::vector<long>& jis0212, Family family) {
  return [&jis0208, &jis0212, family](const Position& p) -> long {
    const std::size_t pointer = static_cast<std::size_t>((p.row - 1) * 94 + (p.cell - 1));
    switch (p.plane) {
      case 0:
        return p.cell;
      case 1:
        if (family == Family::Euc && p.row > 94) return -1;
        if (family == Family::ShiftJis && pointer >= 8836 && pointer <= 10715)
          return 0xE000 + static_cast<long>(pointer - 8836);
        return pointer < jis0208.size() ? jis0208[pointer] : -1;
      case 2:
        if (family != Family::Euc) return -1;
        return pointer < jis0212.size() ? jis0212[pointer] : -1;
      case 3:
        return 0xFF61 + (p.cell - 0xA1);
    }
    return -1;
  };
}

struct UnionFind {
  std::map<long, long> parent;
  long Find(long x) {
    auto it = parent.find(x);
    if (it == parent.end()) return parent[x] = x;
    if (it->second == x) return x;
    return it->second = Find(it->second);
  }
  void Join(long a, long b) {
    a = Find(a), b = Find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string libiconvPath, whatwgPath, outputPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--libiconv" && i + 1 < argc) {
      libiconvPath = argv[++i];
    } else if (arg == "--whatwg" && i + 1 < argc) {
      whatwgPath = argv[++i];
    } else if (arg[0] != '-' && outputPath.empty()) {
      outputPath = arg;
    } else {
      std::fprintf(stderr, "usage: %s [--libiconv LIB] [--whatwg INDEXES] [OUTPUT]\n", argv[0]);
      return 2;
    }
  }

  struct Source {
    std::string name;
    Decode decode;
  };
  std::vector<Source> sources;
  std::vector<std::pair<Position, long>> encoded;  // one-way mappings included
  std::vector<std::string> used;
  const IconvEntry glibc{&GlibcOpen, &GlibcConvert, &GlibcClose};
  for (auto [charset, family] : {std::pair{"CP932", Family::ShiftJis}, std::pair{"EUC-JP", Family::Euc},
                                 std::pair{"EUC-JP-MS", Family::Euc}}) {
    Decode d = IconvDecoder(glibc, charset, family);
    if (!d) {
      std::fprintf(stderr, "gen_variants: the C library's iconv cannot open %s\n", charset);
      return 1;
    }
    sources.push_back({std::string("glibc ") + charset, d});
    EncodeAll(glibc, charset, family, encoded);
  }
  used.push_back("the C library's iconv (\"CP932\", \"EUC-JP\", \"EUC-JP-MS\")");

  if (!libiconvPath.empty()) {
    void* lib = dlopen(libiconvPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    IconvEntry gnu{};
    if (lib) {
      gnu.open = reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(lib, "libiconv_open"));
      gnu.convert = reinterpret_cast<std::size_t (*)(void*, char**, std::size_t*, char**, std::size_t*)>(
          dlsym(lib, "libiconv"));
      gnu.close = reinterpret_cast<int (*)(void*)>(dlsym(lib, "libiconv_close"));
    }
    if (!lib || !gnu.open || !gnu.convert || !gnu.close) {
      std::fprintf(stderr, "gen_variants: cannot load GNU libiconv from %s\n", libiconvPath.c_str());
      return 1;
    }
    for (auto [charset, family] : {std::pair{"CP932", Family::ShiftJis}, std::pair{"EUC-JP", Family::Euc}}) {
      Decode d = IconvDecoder(gnu, charset, family);
      if (!d) {
        std::fprintf(stderr, "gen_variants: GNU libiconv cannot open %s\n", charset);
        return 1;
      }
      sources.push_back({std::string("libiconv ") + charset, d});
      EncodeAll(gnu, charset, family, encoded);
    }
    used.push_back("GNU libiconv (\"CP932\", \"EUC-JP\")");
  }

  static std::vector<long> jis0208, jis0212;
  if (!whatwgPath.empty()) {
    std::ifstream in(whatwgPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !ReadIndex(text.str(), "jis0208", jis0208) || !ReadIndex(text.str(), "jis0212", jis0212)) {
      std::fprintf(stderr, "gen_variants: no jis0208 and jis0212 indexes in %s\n", whatwgPath.c_str());
      return 1;
    }
    sources.push_back({"WHATWG Shift_JIS", WhatwgDecoder(jis0208, jis0212, Family::ShiftJis)});
    sources.push_back({"WHATWG EUC-JP", WhatwgDecoder(jis0208, jis0212, Family::Euc)});
    used.push_back("the WHATWG Encoding Standard's Shift_JIS and EUC-JP decoders");
  }

  std::map<Position, std::set<long>> byPosition;
  for (const auto& [p, cp] : encoded) byPosition[p].insert(cp);
  UnionFind classes;
  for (const Position& p : AllPositions()) {
    std::set<long> seen = byPosition[p];
    for (const Source& s : sources) {
      const long cp = s.decode(p);
      if (cp < 0 || IsPrivateUse(cp)) continue;
      if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        std::fprintf(stderr, "gen_variants: %s decodes a JIS code beyond the BMP\n", s.name.c_str());
        return 1;
      }
      seen.insert(cp);
    }
    for (long cp : seen) classes.Join(*seen.begin(), cp);
  }

  std::map<long, std::vector<long>> members;
  for (const auto& [cp, parent] : classes.parent) {
    (void)parent;
    members[classes.Find(cp)].push_back(cp);
  }
  std::vector<std::pair<long, long>> keyed;  // member, key
  std::size_t classCount = 0;
  std::string listing;
  for (const auto& [key, list] : members) {
    if (list.size() < 2) continue;
    ++classCount;
    char line[64];
    listing += "//  ";
    for (long cp : list) {
      keyed.push_back({cp, key});
      std::snprintf(line, sizeof line, " U+%04lX", cp);
      listing += line;
    }
    listing += '\n';
  }
  std::sort(keyed.begin(), keyed.end());

  std::string out = "// Generated by tools/gen_variants.cpp from\n";
  for (const std::string& u : used) out += "// " + u + ",\n";
  out +=
      "// decoding every JIS code. Do not edit; rerun tools/gen-variants.sh.\n"
      "// Code points that converters give for one code are variants of one\n"
      "// another; each is listed with the smallest member of its class, ascending\n"
      "// by code point. Included by mapping_variants.cpp.\n//\n";
  char line[128];
  std::snprintf(line, sizeof line, "// %zu classes:\n", classCount);
  out += line;
  out += listing;
  out += "inline constexpr VariantKey kVariantKeys[] = {\n";
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    std::snprintf(line, sizeof line, "%s{0x%04lX, 0x%04lX},", i % 6 == 0 ? "    " : " ", keyed[i].first,
                  keyed[i].second);
    out += line;
    if (i % 6 == 5 || i + 1 == keyed.size()) out += '\n';
  }
  out += "};\n";

  for (const auto& [api, cd] : g_opened) api.close(cd);
  g_opened.clear();

  std::FILE* f = outputPath.empty() ? stdout : std::fopen(outputPath.c_str(), "wb");
  if (f == nullptr) {
    std::perror(outputPath.c_str());
    return 1;
  }
  bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  written = (f != stdout ? std::fclose(f) == 0 : std::fflush(f) == 0) && written;
  if (!written) {
    std::fprintf(stderr, "gen_variants: write failed\n");
    return 1;
  }
  return 0;
}
