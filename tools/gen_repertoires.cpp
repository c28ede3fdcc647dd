// Writes src/detect/repertoire_tables.inc: the code page 932 and eucJP-ms
// repertoires as runs of UTF-16 code units, taken from the C library's iconv
// by decoding every code of each charset. Members are what the codes decode
// to, so the one-way mappings (code points a converter encodes, such as
// U+00A5 and U+203E, but never decodes to) stay out by construction.
// Usage: gen_repertoires [OUTPUT] (standard output when OUTPUT is omitted).
// The output has no timestamp, so a rerun on the same C library gives the
// same bytes.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kIncomplete = -2;  // a prefix of a longer code
constexpr long kInvalid = -1;     // not a code, or more than one character

class Decoder {
 public:
  explicit Decoder(const char* charset) : cd_(iconv_open("UTF-32LE", charset)) {}
  ~Decoder() {
    if (ok()) iconv_close(cd_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The one code point that the whole byte sequence decodes to, kIncomplete
  // when the bytes are only the start of a code, else kInvalid (an illegal
  // sequence, or a sequence that is several codes, such as two ASCII bytes).
  long Decode(const unsigned char* bytes, std::size_t count) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in[4];
    std::memcpy(in, bytes, count);
    char* inPtr = in;
    std::size_t inLeft = count;
    std::uint32_t out[4];
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    std::size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    if (r == static_cast<std::size_t>(-1)) return errno == EINVAL ? kIncomplete : kInvalid;
    if (inLeft != 0 || sizeof out - outLeft != sizeof out[0]) return kInvalid;
    // Flushing must add nothing: a stateful tail would make this more than one code.
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        sizeof out - outLeft != sizeof out[0])
      return kInvalid;
    return static_cast<long>(out[0]);
  }

 private:
  iconv_t cd_;
};

struct Code {
  unsigned char bytes[3];
  std::size_t length;
  long codePoint;
};

// Every code of one to three bytes, found by extending only the prefixes that
// the converter reports as incomplete.
std::vector<Code> DecodeAllCodes(Decoder& decoder) {
  std::vector<Code> codes;
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    unsigned char s[3] = {static_cast<unsigned char>(b0), 0, 0};
    long one = decoder.Decode(s, 1);
    if (one >= 0) codes.push_back({{s[0], 0, 0}, 1, one});
    if (one != kIncomplete) continue;
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      s[1] = static_cast<unsigned char>(b1);
      long two = decoder.Decode(s, 2);
      if (two >= 0) codes.push_back({{s[0], s[1], 0}, 2, two});
      if (two != kIncomplete) continue;
      for (unsigned b2 = 0; b2 < 256; ++b2) {
        s[2] = static_cast<unsigned char>(b2);
        long three = decoder.Decode(s, 3);
        if (three >= 0) codes.push_back({{s[0], s[1], s[2]}, 3, three});
      }
    }
  }
  return codes;
}

using Membership = std::vector<bool>;  // indexed by UTF-16 code unit

bool IsC1Control(long cp) { return cp >= 0x80 && cp <= 0x9F; }

// Code page 932: everything its codes decode to, less U+0000 and the
// user-defined area (lead bytes F0-F9, decoded to U+E000-U+E757). C1 controls
// and U+F8F0-U+F8F3 are dropped should a converter map the stray single bytes
// 80, A0 and FD-FF to them, as some do.
bool BuildCp932(Membership& set, std::string& error) {
  Decoder decoder("CP932");
  if (!decoder.ok()) {
    error = "iconv cannot open CP932";
    return false;
  }
  for (const Code& code : DecodeAllCodes(decoder)) {
    const long cp = code.codePoint;
    if (code.length == 2 && code.bytes[0] >= 0xF0 && code.bytes[0] <= 0xF9) continue;
    if (cp == 0 || IsC1Control(cp) || (cp >= 0xF8F0 && cp <= 0xF8F3)) continue;
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      error = "CP932 decodes a code beyond the BMP or to a surrogate";
      return false;
    }
    set[static_cast<std::size_t>(cp)] = true;
  }
  return true;
}

// eucJP-ms: the printable and C0 bytes 0x01-0x7E (neither NUL, DEL nor the C1
// controls that its other single bytes stand for) and every code point that a
// two- or three-byte code decodes to, user-defined areas included.
bool BuildEucJpMs(Membership& set, std::string& error) {
  Decoder decoder("EUC-JP-MS");
  if (!decoder.ok()) {
    error = "iconv cannot open EUC-JP-MS";
    return false;
  }
  for (const Code& code : DecodeAllCodes(decoder)) {
    const long cp = code.codePoint;
    if (code.length == 1 && (cp < 0x01 || cp > 0x7E)) continue;
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) || IsC1Control(cp)) {
      error = "EUC-JP-MS decodes a multi-byte code outside the expected range";
      return false;
    }
    set[static_cast<std::size_t>(cp)] = true;
  }
  return true;
}

struct Run {
  unsigned first, last;
};

std::vector<Run> Runs(const Membership& set) {
  std::vector<Run> runs;
  for (unsigned u = 0; u < 0x10000; ++u) {
    if (!set[u]) continue;
    if (!runs.empty() && runs.back().last + 1 == u)
      runs.back().last = u;
    else
      runs.push_back({u, u});
  }
  return runs;
}

std::size_t Members(const std::vector<Run>& runs) {
  std::size_t n = 0;
  for (const Run& r : runs) n += r.last - r.first + 1;
  return n;
}

void WriteTable(std::string& out, const char* name, const char* what, const std::vector<Run>& runs) {
  char line[160];
  std::snprintf(line, sizeof line, "\n// %s: %zu members in %zu runs.\ninline constexpr UnitRun %s[] = {\n",
                what, Members(runs), runs.size(), name);
  out += line;
  constexpr std::size_t kPerLine = 6;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::snprintf(line, sizeof line, "%s{0x%04X, 0x%04X},", i % kPerLine == 0 ? "    " : " ",
                  runs[i].first, runs[i].last);
    out += line;
    if (i % kPerLine == kPerLine - 1 || i + 1 == runs.size()) out += '\n';
  }
  out += "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [OUTPUT]\n", argv[0]);
    return 2;
  }
  Membership cp932(0x10000, false), eucJpMs(0x10000, false);
  std::string error;
  if (!BuildCp932(cp932, error) || !BuildEucJpMs(eucJpMs, error)) {
    std::fprintf(stderr, "gen_repertoires: %s\n", error.c_str());
    return 1;
  }

  std::string out =
      "// Generated by tools/gen_repertoires.cpp from the C library's iconv (\"CP932\", \"EUC-JP-MS\").\n"
      "// Do not edit; rerun the generator. Runs of consecutive UTF-16 code units,\n"
      "// {first, last}, ascending and maximal; included by repertoire.cpp.\n";
  WriteTable(out, "kCp932Runs", "Code page 932", Runs(cp932));
  WriteTable(out, "kEucJpMsRuns", "eucJP-ms", Runs(eucJpMs));

  std::FILE* f = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f != stdout) written = std::fclose(f) == 0 && written;
  else written = std::fflush(f) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "gen_repertoires: write failed\n");
    return 1;
  }
  return 0;
}
