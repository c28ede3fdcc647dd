// Reading goes straight into a buffer reused from file to file (the size is
// known before a byte is read); the decision is the document's own, and the
// lines are found by the rules SplitIntoLines follows, only where a hit is.
#include "search/search_document.h"
#include "search/messages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "document/open.h"
#include "platform/posix/mapping_guard.h"
#include "platform/utf.h"
#include "search/needle.h"

// SSE2 is part of every x86-64 target; elsewhere line ends are counted a
// byte at a time.
#if defined(__SSE2__) && !defined(TARNWICK_NO_SIMD)
#define TARNWICK_COUNT_SSE2 1
#include <emmintrin.h>
#endif
#if TARNWICK_COUNT_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_COUNT_AVX2 1
#include <immintrin.h>
#endif

namespace tarnwick::search {

namespace {

constexpr std::size_t kPadding = 8;  // zero bytes after the content, as the detectors read
// Files from this size on are mapped rather than read: the copy of a read
// costs more than the mapping's faults (measured on trees of 1 KB-20 MB
// files, pinned to two processors and on fifteen). Smaller files are read
// into the reused buffer.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadWhole(const std::string& path, SearchDocument& doc, std::size_t& size, std::string& problem) {
  // Non-blocking, so that a FIFO without a writer cannot stall the search.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    problem = std::strerror(errno);
    return false;
  }
  // What `apply` opens: regular files only, and none whose permission bits
  // grant no read, also for the superuser.
  if (S_ISDIR(st.st_mode)) {
    problem = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = Translated(N_("not a regular file"));
    return false;
  }
  if ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
    problem = std::strerror(EACCES);
    return false;
  }
  const auto expected = static_cast<std::uint64_t>(st.st_size);
  if (expected > kLargestDocument) {
    problem = Translated(N_("too large (4 GiB or more)"));
    return false;
  }
  // The buffer holds the content and its padding: in a 32-bit process a
  // size near 4 GiB leaves no room for either.
  if (expected > SIZE_MAX - (std::size_t{1} << 20)) {
    problem = std::strerror(ENOMEM);
    return false;
  }
  size = static_cast<std::size_t>(expected);
  doc.mapping.Release();
  if (size >= kMapFrom) {
    // The file's pages, then an anonymous page of zeros: the padding.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t span = (size + page - 1) / page * page + page;
    void* area = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) {
      // Guarded before a page is read: a file cut while it is searched
      // reads as zeros past its new end, and the mapping says so.
      const int guard = mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd.get(), 0) != MAP_FAILED
                            ? posix::GuardMapping(area, span)
                            : -1;
      if (guard >= 0) {
        madvise(area, size, MADV_SEQUENTIAL | MADV_WILLNEED);
        doc.mapping.area = area;
        doc.mapping.span = span;
        doc.mapping.guard = guard;
        return true;
      }
      munmap(area, span);
    }
  }
  if (size + kPadding > doc.capacity) {
    // Nothing is kept from the last file, so nothing is copied or zeroed.
    doc.storage.reset();
    doc.capacity = 0;
    try {
      const std::size_t capacity = std::max<std::size_t>(size + kPadding, 64u << 10);
      doc.storage = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      doc.capacity = capacity;
    } catch (const std::bad_alloc&) {
      problem = std::strerror(ENOMEM);
      return false;
    }
  }
  std::uint8_t* buffer = doc.storage.get();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd.get(), buffer + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // n == 0: cut after its size was taken.
      problem = std::strerror(n == 0 ? EIO : errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  std::memset(buffer + size, 0, kPadding);
  return true;
}

// The content's unit at an even offset, for the UTF-16 kinds.
struct Units {
  const std::uint8_t* p;
  bool bigEndian;
  bool Is(std::size_t at, std::uint8_t value) const {
    return bigEndian ? p[at] == 0 && p[at + 1] == value : p[at] == value && p[at + 1] == 0;
  }
};

}  // namespace

void SearchDocument::Mapping::Release() {
  posix::UnguardMapping(guard);
  if (area) munmap(area, span);
  area = nullptr;
  span = 0;
  guard = -1;
}

bool SearchDocument::Mapping::Cut() const { return posix::MappingCut(guard); }

ReadOutcome ReadSearchDocument(const std::string& path, SearchDocument& doc, std::string& problem,
                               const Prefilter* gate, const HintSource* hints) {
  std::size_t size = 0;
  doc.lfLines.reset();
  doc.kind = KC_UNKNOWN;
  doc.lfCache = LfCache{};
  doc.hint.reset();
  doc.hintVerdict = HintVerdict::None;
  if (!ReadWhole(path, doc, size, problem)) return ReadOutcome::Failed;
  const std::uint8_t* bytes = doc.mapping.area ? static_cast<const std::uint8_t*>(doc.mapping.area) : doc.storage.get();
  doc.data = size ? bytes : nullptr;
  doc.fileSize = size;
  if (gate && !gate->MayMatch(bytes, size)) return ReadOutcome::Passed;
  if (hints) doc.hint = hints->HintFor(FromUtf8Lenient(path));
  const ContentDecision decided =
      DecideContent(doc.data, static_cast<std::uint32_t>(size), nullptr, doc.hint ? &*doc.hint : nullptr);
  doc.kind = decided.kind;
  doc.hintVerdict = decided.hint;
  if (!IsTextKind(doc.kind)) return ReadOutcome::NotText;
  doc.content = size ? doc.data + decided.signature : nullptr;
  doc.size = size - decided.signature;
  return ReadOutcome::Text;
}

LineSpan LineFrom(const SearchDocument& doc, std::size_t start, LfCache* cache) {
  const std::uint8_t* p = doc.content;
  const std::size_t n = doc.size;
  LineSpan line;
  line.offset = static_cast<std::uint32_t>(start);
  if (start >= n) return line;
  if (IsUtf16Kind(doc.kind)) {
    const Units u{p, IsUtf16BigEndian(doc.kind)};
    // A line end lies wholly within the content, at an even offset.
    for (std::size_t at = start; at + 2 <= n; at += 2) {
      if (u.Is(at, 0x0D)) {
        line.length = static_cast<std::uint32_t>(at - start);
        line.eolLength = at + 4 <= n && u.Is(at + 2, 0x0A) ? 4 : 2;
        return line;
      }
      if (u.Is(at, 0x0A)) {
        line.length = static_cast<std::uint32_t>(at - start);
        line.eolLength = 2;
        return line;
      }
    }
    line.length = static_cast<std::uint32_t>(n - start);
    return line;
  }
  LfCache& c = cache ? *cache : doc.lfCache;
  if (!(c.searchedFrom <= start && start <= c.found)) {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p + start, 0x0A, n - start));
    c.searchedFrom = start;
    c.found = lf ? static_cast<std::size_t>(lf - p) : n;
  }
  const std::size_t lfAt = c.found;
  const bool lf = lfAt < n;
  const auto* cr = static_cast<const std::uint8_t*>(std::memchr(p + start, 0x0D, lfAt - start));
  if (cr) {
    const auto at = static_cast<std::size_t>(cr - p);
    line.length = static_cast<std::uint32_t>(at - start);
    line.eolLength = at + 1 < n && p[at + 1] == 0x0A ? 2 : 1;
  } else {
    line.length = static_cast<std::uint32_t>(lfAt - start);
    line.eolLength = lf ? 1 : 0;
  }
  return line;
}

LineSpan LineAt(const SearchDocument& doc, std::size_t offset, std::size_t floor, LfCache* cache) {
  const std::uint8_t* p = doc.content;
  std::size_t start = floor;
  if (IsUtf16Kind(doc.kind)) {
    const Units u{p, IsUtf16BigEndian(doc.kind)};
    const std::size_t unit = offset & ~std::size_t{1};
    const bool atLf = unit + 2 <= doc.size && u.Is(unit, 0x0A);
    for (std::size_t at = unit; at >= floor + 2;) {
      at -= 2;
      if (u.Is(at, 0x0A)) {
        start = at + 2;
        break;
      }
      // A CR whose LF is the unit asked about ends that line, not the one before.
      if (u.Is(at, 0x0D) && !(at + 2 == unit && atLf)) {
        start = at + 2;
        break;
      }
    }
    return LineFrom(doc, start, cache);
  }
  if (offset > floor) {
    const auto* lf = static_cast<const std::uint8_t*>(memrchr(p + floor, 0x0A, offset - floor));
    const std::size_t from = lf ? static_cast<std::size_t>(lf - p) + 1 : floor;
    const auto* cr = static_cast<const std::uint8_t*>(memrchr(p + from, 0x0D, offset - from));
    start = cr ? static_cast<std::size_t>(cr - p) + 1 : from;
  }
  return LineFrom(doc, start, cache);
}

LineSpan LineBefore(const SearchDocument& doc, std::size_t start, std::size_t floor) {
  const std::uint8_t* p = doc.content;
  LineSpan line;
  // Its line end, just before `start` (a CR followed by LF is always one).
  std::size_t end = 0;
  if (IsUtf16Kind(doc.kind)) {
    const Units u{p, IsUtf16BigEndian(doc.kind)};
    line.eolLength = u.Is(start - 2, 0x0A) && start >= floor + 4 && u.Is(start - 4, 0x0D) ? 4 : 2;
    end = start - line.eolLength;
    std::size_t from = floor;
    for (std::size_t at = end; at >= floor + 2;) {
      at -= 2;
      if (u.Is(at, 0x0A) || u.Is(at, 0x0D)) {
        from = at + 2;
        break;
      }
    }
    line.offset = static_cast<std::uint32_t>(from);
  } else {
    line.eolLength = p[start - 1] == 0x0A && start >= floor + 2 && p[start - 2] == 0x0D ? 2 : 1;
    end = start - line.eolLength;
    std::size_t from = floor;
    if (end > floor) {
      const auto* lf = static_cast<const std::uint8_t*>(memrchr(p + floor, 0x0A, end - floor));
      from = lf ? static_cast<std::size_t>(lf - p) + 1 : floor;
      const auto* cr = static_cast<const std::uint8_t*>(memrchr(p + from, 0x0D, end - from));
      if (cr) from = static_cast<std::size_t>(cr - p) + 1;
    }
    line.offset = static_cast<std::uint32_t>(from);
  }
  line.length = static_cast<std::uint32_t>(end - line.offset);
  return line;
}

#if TARNWICK_COUNT_AVX2
namespace {

// The byte kinds' count of CountLineEnds thirty-two bytes at a time, over
// whole vectors from `at` on below `to`; `at` moved on past them.
__attribute__((target("avx2"))) std::uint64_t CountLineEndsAvx2(const std::uint8_t* p, std::size_t& at,
                                                                std::size_t to) {
  std::uint64_t ends = 0;
  const __m256i lf = _mm256_set1_epi8(0x0A), cr = _mm256_set1_epi8(0x0D), zero = _mm256_setzero_si256();
  while (at + 32 <= to) {
    __m256i lanes = zero;
    for (int k = 0; k < 255 && at + 32 <= to; ++k, at += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
      const __m256i lfs = _mm256_cmpeq_epi8(v, lf);
      const __m256i loneCrs = _mm256_andnot_si256(_mm256_cmpeq_epi8(after, lf), _mm256_cmpeq_epi8(v, cr));
      lanes = _mm256_sub_epi8(lanes, _mm256_or_si256(lfs, loneCrs));  // each match is -1
    }
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    ends += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
            static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
            static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
            static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return ends;
}

}  // namespace
#endif

std::uint64_t CountLineEnds(const SearchDocument& doc, std::size_t from, std::size_t to) {
  const std::uint8_t* p = doc.content;
  std::uint64_t ends = 0;
  if (IsUtf16Kind(doc.kind)) {
    const Units u{p, IsUtf16BigEndian(doc.kind)};
    for (std::size_t at = from; at + 2 <= to; at += 2)
      ends += u.Is(at, 0x0A) || (u.Is(at, 0x0D) && !(at + 4 <= doc.size && u.Is(at + 2, 0x0A)));
    return ends;
  }
  // A CR counts unless an LF follows it (the pair is one line end, counted
  // at its LF); `to` is a line start, so the byte there may be read, and
  // past the content the zero padding is no LF.
  std::size_t at = from;
#if TARNWICK_COUNT_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) ends += CountLineEndsAvx2(p, at, to);
#endif
#if TARNWICK_COUNT_SSE2
  // Each lane counts the line ends at its position (at most one a block),
  // summed into the total before a lane could pass 255.
  const __m128i lf = _mm_set1_epi8(0x0A), cr = _mm_set1_epi8(0x0D), zero = _mm_setzero_si128();
  while (at + 16 <= to) {
    __m128i lanes = zero;
    for (int k = 0; k < 255 && at + 16 <= to; ++k, at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
      const __m128i lfs = _mm_cmpeq_epi8(v, lf);
      const __m128i loneCrs = _mm_andnot_si128(_mm_cmpeq_epi8(after, lf), _mm_cmpeq_epi8(v, cr));
      lanes = _mm_sub_epi8(lanes, _mm_or_si128(lfs, loneCrs));  // each match is -1
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    ends += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
            static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; at < to; ++at) {
    const std::uint8_t b = p[at];
    ends += (b == 0x0A) | ((b == 0x0D) & (at + 1 >= doc.size || p[at + 1] != 0x0A));
  }
  return ends;
}

}  // namespace tarnwick::search
