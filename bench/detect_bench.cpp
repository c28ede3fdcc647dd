// Detector throughput in MB/s on at least 50 MiB of Japanese prose in each
// encoding, next to memcpy of the same buffer (the ceiling for one pass) and
// libuchardet's API on it. The text is bench/data/prose-ja.txt, its
// paragraphs in a fixed pseudo-random order, converted with iconv at start-up.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detect/kanji_code.h"
#include "detect/legacy_detector.h"
#include "detect/unicode_detector.h"
#include "detect/nkf_guess.h"
#if TARNWICK_BENCH_UCHARDET
#include <uchardet.h>
#endif

namespace {

// Builds one buffer of text per encoding, then times each detector over all of it. The prose is
// read as UTF-8 paragraphs, converted one by one and strung together until a buffer holds at least
// 52,428,800 bytes. main registers the benchmarks with pointers into the finished samples, so
// these must stay in place until the last run ends. Each benchmark closes with Finish, which turns
// passes into a byte count and shows the answer as the label.
constexpr std::size_t kMinimumSize = std::size_t{50} << 20;

struct Encoding {
  const char* name;     // benchmark label
  const char* charset;  // iconv name
};

// The UTF-16 names state their byte order, so iconv writes no byte-order mark and the detectors
// have to judge the text itself.
const Encoding kEncodings[] = {
    {"Shift_JIS", "CP932"}, {"EUC-JP", "EUC-JP"},     {"ISO-2022-JP", "ISO-2022-JP"},
    {"UTF-8", "UTF-8"},     {"UTF-16LE", "UTF-16LE"}, {"UTF-16BE", "UTF-16BE"},
};

// getline drops the line feed and each kept line gets CR LF instead. A file that cannot be opened
// gives an empty list, which main reports.
std::vector<std::string> Paragraphs() {
  std::ifstream in(TARNWICK_BENCH_PROSE, std::ios::binary);
  std::vector<std::string> paragraphs;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) paragraphs.push_back(line + "\r\n");
  return paragraphs;
}

std::string Convert(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  // iconv returns a count of inexact conversions, so only -1 is failure. The second call, without
  // input, writes whatever returns a stateful encoding such as ISO-2022-JP to its initial state,
  // so that any paragraph may follow.
  const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - outLeft);
  return out;
}

// The buffers keep six zero bytes after the text, as a document's buffer does.
struct Sample {
  const Encoding* encoding;
  std::vector<std::uint8_t> bytes;
  // Leaves out the six padding bytes, so Samples must have appended them first; with fewer than
  // six bytes the subtraction would wrap.
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size() - 6); }
  const std::uint8_t* data() const { return bytes.data(); }
};

std::vector<Sample> Samples() {
  const std::vector<std::string> paragraphs = Paragraphs();
  std::vector<Sample> samples;
  if (paragraphs.empty()) return samples;
  for (const Encoding& e : kEncodings) {
    std::vector<std::string> converted;
    for (const std::string& p : paragraphs) converted.push_back(Convert(p, e.charset));
    Sample s{&e, {}};
    // The extra 64 KiB takes the overshoot of the last paragraph and the padding, normally sparing
    // a reallocation.
    s.bytes.reserve(kMinimumSize + (1 << 16));
    std::uint32_t lcg = 12345;
    while (s.bytes.size() < kMinimumSize) {
      // Wraps modulo 2^32. The low bits of such a generator repeat quickly, hence the shift: the
      // first step gives 87628868, shifted 342300, which among 1,000 paragraphs picks number 300.
      // The seed restarts for each encoding, so all follow the same order.
      lcg = lcg * 1664525u + 1013904223u;
      const std::string& p = converted[(lcg >> 8) % converted.size()];
      s.bytes.insert(s.bytes.end(), p.begin(), p.end());
    }
    s.bytes.insert(s.bytes.end(), 6, 0);
    samples.push_back(std::move(s));
  }
  return samples;
}

std::string KindName(tarnwick::KanjiCode kind) {
  std::string name;
  for (const char16_t* p = tarnwick::KanjiCodeName(kind); *p; ++p) name += static_cast<char>(*p);
  return name;
}

void Finish(benchmark::State& state, const Sample& s, const std::string& label) {
  // Needs the final iteration count, so it is called after the timing loop.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
  state.SetLabel(label);
}

void Memcpy(benchmark::State& state, const Sample* s) {
  // Allocated and zeroed before the loop, which keeps that cost out of the timing.
  std::vector<std::uint8_t> copy(s->size());
  for (auto _ : state) {
    std::memcpy(copy.data(), s->data(), s->size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Finish(state, *s, "");
}

void Unicode(benchmark::State& state, const Sample* s) {
  tarnwick::KanjiCode kind = 0;
  for (auto _ : state) {
    kind = tarnwick::DetectUnicodeKind(s->data(), s->size());
    benchmark::DoNotOptimize(kind);
  }
  Finish(state, *s, KindName(kind));
}

void Legacy(benchmark::State& state, const Sample* s) {
  tarnwick::KanjiCode kind = 0;
  for (auto _ : state) {
    // No length is passed: the zero bytes after the text have to end it.
    kind = tarnwick::DetectLegacyKind(s->data());
    benchmark::DoNotOptimize(kind);
  }
  Finish(state, *s, KindName(kind));
}

void NkfGuess(benchmark::State& state, const Sample* s) {
  const char* name = "";
  for (auto _ : state) {
    name = tarnwick::NkfGuessInputCode(s->data(), s->size());
    benchmark::DoNotOptimize(name);
  }
  Finish(state, *s, name);
}

// The three opinions that the decision on open asks for, as it asks them:
// the legacy detector and the guess only when the bytes are not data.
void WholeDecision(benchmark::State& state, const Sample* s) {
  std::string label;
  for (auto _ : state) {
    const tarnwick::KanjiCode unicode = tarnwick::DetectUnicodeKind(s->data(), s->size());
    tarnwick::KanjiCode legacy = tarnwick::KC_UNKNOWN;
    const char* name = "";
    // Matches DecideKind with everyOpinion set; without it, DecideKind can settle sooner, for
    // instance on a UTF-16 kind alone.
    if (unicode != tarnwick::KC_DATA) {
      legacy = tarnwick::DetectLegacyKind(s->data());
      name = tarnwick::NkfGuessInputCode(s->data(), s->size());
    }
    benchmark::DoNotOptimize(legacy);
    benchmark::DoNotOptimize(name);
    // Built in the first pass only, since the label is never empty afterwards.
    if (label.empty()) label = KindName(unicode) + " " + KindName(legacy) + " \"" + name + "\"";
  }
  Finish(state, *s, label);
}

#if TARNWICK_BENCH_UCHARDET
void Uchardet(benchmark::State& state, const Sample* s) {
  std::string charset;
  for (auto _ : state) {
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, reinterpret_cast<const char*>(s->data()), s->size());
    uchardet_data_end(detector);
    // Copied into a string because the returned name belongs to the detector, which is deleted
    // next.
    charset = uchardet_get_charset(detector);
    uchardet_delete(detector);
  }
  Finish(state, *s, charset);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so whatever is left is an error, caught before the
  // costly conversion.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static const std::vector<Sample> samples = Samples();
  if (samples.empty()) {
    std::fprintf(stderr, "cannot read %s\n", TARNWICK_BENCH_PROSE);
    return 1;
  }
  for (const Sample& s : samples) {
    const std::string suffix = std::string("/") + s.encoding->name;
    benchmark::RegisterBenchmark(("Memcpy" + suffix).c_str(), Memcpy, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DetectUnicodeKind" + suffix).c_str(), Unicode, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DetectLegacyKind" + suffix).c_str(), Legacy, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("NkfGuessInputCode" + suffix).c_str(), NkfGuess, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("WholeDecision" + suffix).c_str(), WholeDecision, &s)->Unit(benchmark::kMillisecond);
#if TARNWICK_BENCH_UCHARDET
    benchmark::RegisterBenchmark(("Uchardet" + suffix).c_str(), Uchardet, &s)->Unit(benchmark::kMillisecond);
#endif
  }
  // Registration only queued the benchmarks; they run here, while samples is still alive.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
