// Reading goes through the C library's streams; the decision and the
// splitting are the very functions a document uses when `apply` opens it.
#include "search/search_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "detect/decide.h"
#include "platform/utf.h"
#include "search/needle.h"

namespace tarnwick::search {

namespace {

// Offsets in a file are 32-bit, as the plug-in's are.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;
constexpr const char* kTooLarge = "too large (4 GiB or more)";

bool ReadWhole(const std::string& path, SearchDocument& doc, std::size_t& size, std::string& problem) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    problem = error.message();
    return false;
  }
  if (fs::is_directory(status)) {
    problem = std::strerror(EISDIR);
    return false;
  }
  // The rule `apply` follows: a file whose permission bits grant no read is
  // unreadable, also for the superuser.
  constexpr auto kAnyRead = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  if (fs::is_regular_file(status) && (status.permissions() & kAnyRead) == fs::perms::none) {
    problem = std::strerror(EACCES);
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    problem = std::strerror(errno);
    return false;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::uintmax_t expected = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
  if (error) expected = 0;
  // Refused by its size alone, before a byte is read.
  if (expected > kLargestFile) {
    std::fclose(file);
    problem = kTooLarge;
    return false;
  }
  size = 0;
  auto ensure = [&](std::size_t need) {
    // need + 8 would wrap in a 32-bit process.
    if (need > SIZE_MAX - 8) throw std::bad_alloc();
    if (need + 8 <= doc.capacity) return;
    std::size_t capacity = std::max<std::size_t>(need + 8, doc.capacity * 2);
    auto grown = std::make_unique<std::uint8_t[]>(capacity);
    if (size) std::memcpy(grown.get(), doc.storage.get(), size);
    doc.storage = std::move(grown);
    doc.capacity = capacity;
  };
  // A file that does not fit in memory is that file's failure.
  bool outOfMemory = false;
  try {
    ensure(expected < SIZE_MAX ? static_cast<std::size_t>(expected) + 1 : SIZE_MAX);
    // A stream (a pipe, a file still growing) is read only until it is
    // found too large.
    while (size <= kLargestFile) {
      ensure(size + 1);
      const std::size_t room = doc.capacity - 8 - size;
      const std::size_t got = std::fread(doc.storage.get() + size, 1, room, file);
      size += got;
      if (got < room) break;
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  if (outOfMemory || failed) {
    problem = std::strerror(outOfMemory ? ENOMEM : saved);
    return false;
  }
  if (size > kLargestFile) {
    problem = kTooLarge;
    return false;
  }
  std::memset(doc.storage.get() + size, 0, 8);
  return true;
}

}  // namespace

ReadOutcome ReadSearchDocument(const std::string& path, SearchDocument& doc, std::string& problem,
                               const Prefilter* gate, const HintSource* hints) {
  std::size_t size = 0;
  doc.lines.clear();
  doc.split = false;
  doc.hint.reset();
  doc.hintVerdict = HintVerdict::None;
  if (!ReadWhole(path, doc, size, problem)) return ReadOutcome::Failed;
  const std::uint8_t* data = size ? doc.storage.get() : nullptr;
  if (gate && !gate->MayMatch(doc.storage.get(), size)) return ReadOutcome::Passed;
  if (hints) doc.hint = hints->HintFor(FromUtf8Lenient(path));
  const Opinions o = DecideKind(data, static_cast<std::uint32_t>(size), nullptr, false, doc.hint ? &*doc.hint : nullptr);
  doc.kind = o.kind;
  doc.hintVerdict = o.hint;
  if (!IsTextKind(doc.kind)) return ReadOutcome::NotText;
  const std::size_t signature = std::min<std::size_t>(SignatureLength(doc.kind), size);
  doc.content = size ? data + signature : nullptr;
  doc.size = size - signature;
  return ReadOutcome::Text;
}

}  // namespace tarnwick::search
