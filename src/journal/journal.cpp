// The undo journal's records: encoding, reading back, and the life of a run.
#include "journal/journal.h"

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "platform/utf.h"

namespace tarnwick {
namespace {

// Turns each file a run replaces into a checksummed record on disk, and turns those records back
// into a run that an undo can apply. FileChange builds one file's entry as its new content is
// written, and Journal queues such entries under its mutex and writes them out as numbered
// batches. JournalGuard passes the staging steps on to a Journal and keeps the last failure's
// text. The order is Open, then Record, then Flush (or Stage and Settle) before the recorded files
// are replaced, and at last Close. ReadRun reads the fields in the order the writing side put
// them, so a change to one side needs the same change to the other.
constexpr char kMagic[4] = {'T', 'W', 'J', 'L'};
constexpr std::size_t kRecordHead = 4 + 4 + 4 + 8;  // magic, version, kind, length
constexpr std::size_t kChecksum = 16;

const char kHeaderName[] = "run";
const char kClosedName[] = "closed";
const char kUndoneName[] = "undone";
const char kBatchPrefix[] = "batch-";

// The low half comes first and each half goes lowest byte first, by shifts, so the stored hash is
// the same whatever the byte order of the machine.
ContentHash ToBytes(const XXH128_hash_t& h) {
  ContentHash out{};
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h.low64 >> (8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(h.high64 >> (8 * i));
  }
  return out;
}

// Little-endian fields appended to a payload.
class Writer {
 public:
  void U32(std::uint32_t v) { Fixed(v, 4); }
  void U64(std::uint64_t v) { Fixed(v, 8); }
  void I64(std::int64_t v) { Fixed(static_cast<std::uint64_t>(v), 8); }
  void Bytes(std::string_view bytes) {
    U64(bytes.size());
    out_.append(bytes);
  }
  void Hash(const ContentHash& h) { out_.append(reinterpret_cast<const char*>(h.data()), h.size()); }
  std::string& str() { return out_; }

 private:
  // Shifts put the lowest byte first: U32(258) appends 2, 1, 0, 0.
  void Fixed(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string out_;
};

// The same fields read back; any read past the end fails and stays failed.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == in_.size(); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Fixed(4)); }
  std::uint64_t U64() { return Fixed(8); }
  std::int64_t I64() { return static_cast<std::int64_t>(Fixed(8)); }
  std::string Bytes() {
    const std::uint64_t n = U64();
    // The length is compared with what is left, not added to at_, so a huge damaged length cannot
    // wrap round and pass. at_ never exceeds the size, so the subtraction cannot wrap either.
    if (!ok_ || n > in_.size() - at_) return Fail(), std::string();
    std::string out(in_.substr(at_, static_cast<std::size_t>(n)));
    at_ += static_cast<std::size_t>(n);
    return out;
  }
  ContentHash Hash() {
    ContentHash h{};
    if (!ok_ || in_.size() - at_ < h.size()) return Fail(), h;
    std::memcpy(h.data(), in_.data() + at_, h.size());
    at_ += h.size();
    return h;
  }

 private:
  // Nothing sets ok_ back to true. A caller may therefore read several fields in a row and ask
  // ok() or AtEnd() once, as long as it uses none of the values before that.
  void Fail() { ok_ = false; }
  std::uint64_t Fixed(int bytes) {
    if (!ok_ || in_.size() - at_ < static_cast<std::size_t>(bytes)) return Fail(), 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{static_cast<unsigned char>(in_[at_ + static_cast<std::size_t>(i)])} << (8 * i);
    at_ += static_cast<std::size_t>(bytes);
    return v;
  }
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The field order here is the stored format: TakeEntry must read the same fields in the same order
// and widths.
void PutEntry(Writer& w, const JournalEntry& e) {
  w.Bytes(e.target);
  w.Bytes(e.path);
  w.U64(e.device);
  w.U64(e.inode);
  w.U32(e.mode);
  w.U64(e.sizeBefore);
  w.Hash(e.hashBefore);
  w.U64(e.sizeAfter);
  w.Hash(e.hashAfter);
  w.U64(e.spans.size());
  for (const ChangedSpan& s : e.spans) {
    w.U64(s.newOffset);
    w.U64(s.newLength);
    w.Bytes(s.original);
  }
}

// An entry read back, and whether it makes sense: spans in order, inside
// the new content, and adding up to the size before.
bool TakeEntry(Reader& r, JournalEntry& e) {
  e.target = r.Bytes();
  e.path = r.Bytes();
  e.device = r.U64();
  e.inode = r.U64();
  e.mode = r.U32();
  e.sizeBefore = r.U64();
  e.hashBefore = r.Hash();
  e.sizeAfter = r.U64();
  e.hashAfter = r.Hash();
  // The count is not checked against the bytes left. A damaged huge count still ends soon, because
  // the first span read past the end makes r.ok() false and the loop returns.
  const std::uint64_t count = r.U64();
  if (!r.ok() || e.target.empty()) return false;
  std::uint64_t cursor = 0, newBytes = 0, oldBytes = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    ChangedSpan s;
    s.newOffset = r.U64();
    s.newLength = r.U64();
    s.original = r.Bytes();
    // The length is tested before it is subtracted, so the subtraction cannot wrap. With sizeAfter
    // 100, a span at 90 of length 20 is refused since 90 > 80. The cursor test refuses a span that
    // overlaps or precedes the one before, while spans side by side pass.
    if (!r.ok() || s.newOffset < cursor || s.newLength > e.sizeAfter || s.newOffset > e.sizeAfter - s.newLength) {
      return false;
    }
    cursor = s.newOffset + s.newLength;
    newBytes += s.newLength;
    oldBytes += s.original.size();
    e.spans.push_back(std::move(s));
  }
  // Bytes outside the spans are the same before and after, so swapping the new lengths for the old
  // ones must give the old size. A 10-byte line that became 14 in a file now of 104 bytes gives
  // 104 - 14 + 10 = 100. The spans do not overlap and lie inside the new content, so newBytes is
  // at most sizeAfter.
  return e.sizeAfter - newBytes + oldBytes == e.sizeBefore;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Run names: YYYYMMDD-HHMMSS-uuuuuu-PID, so that they sort by time, with
// ".N" after a name already taken.
bool IsRunId(std::string_view name) {
  // The size test comes first, so the fixed positions read after it exist. More than 23 characters
  // means that at least one follows the third dash.
  if (name.size() <= 23 || !IsDigits(name.substr(0, 8)) || name[8] != '-' || !IsDigits(name.substr(9, 6)) ||
      name[15] != '-' || !IsDigits(name.substr(16, 6)) || name[22] != '-') {
    return false;
  }
  const std::string_view rest = name.substr(23);
  const std::size_t dot = rest.find('.');
  // Without a dot, substr(0, npos) takes the whole rest. "77" and "77.2" pass; "77." fails on the
  // empty suffix and "77.2.3" on the second dot.
  return IsDigits(rest.substr(0, dot)) && (dot == std::string_view::npos || IsDigits(rest.substr(dot + 1)));
}

// Pads but never cuts: 7 at width 6 gives "000007", while 1234567 keeps its seven digits.
std::string Padded(std::uint64_t v, int width) {
  std::string s = std::to_string(v);
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

// Splits the time in UTC. floor, unlike a plain cast, rounds towards the earlier day, so the time
// of day stays non-negative even for a time before the epoch. The date and time fields have fixed
// widths, which is what makes the names sort by time as text.
std::string RunIdFor(std::int64_t micros, std::uint32_t pid) {
  using namespace std::chrono;
  const sys_time<microseconds> t{microseconds{micros}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  return Padded(static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4) +
         Padded(static_cast<unsigned>(ymd.month()), 2) + Padded(static_cast<unsigned>(ymd.day()), 2) + "-" +
         Padded(static_cast<std::uint64_t>(hms.hours().count()), 2) +
         Padded(static_cast<std::uint64_t>(hms.minutes().count()), 2) +
         Padded(static_cast<std::uint64_t>(hms.seconds().count()), 2) + "-" +
         Padded(static_cast<std::uint64_t>(hms.subseconds().count()), 6) + "-" + std::to_string(pid);
}

std::string BatchName(std::uint32_t number) { return kBatchPrefix + Padded(number, 6); }

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Removes a run's own files, then its directory; what is not ours stays.
void RemoveRun(JournalFiles& files, const std::string& runDirectory) {
  std::vector<std::string> names;
  if (files.List(runDirectory, names)) {
    for (const std::string& name : names) {
      // rfind with position 0 can match only at the start, so this tests for a prefix without
      // searching the rest of the name.
      if (name == kHeaderName || name == kClosedName || name == kUndoneName || name.rfind(kBatchPrefix, 0) == 0 ||
          name.rfind(".tmp-", 0) == 0) {
        files.Remove(Join(runDirectory, name));
      }
    }
  }
  files.Remove(runDirectory);
}

// A record cut short: too short for its head, or for the length its head
// gives (a record that holds more than it says, or other bytes, is damaged).
bool Truncated(std::string_view bytes) {
  // Only as much of the magic as is there gets compared, so an empty file or one of two bytes can
  // still count as cut short. Bytes that differ from the magic are damage instead.
  const std::size_t magic = std::min(bytes.size(), sizeof kMagic);
  if (std::memcmp(bytes.data(), kMagic, magic) != 0) return false;
  if (bytes.size() < kRecordHead + kChecksum) return true;
  // Skips the magic, the version and the kind to reach the length. A file of 60 bytes has room for
  // 60 - 20 - 16 = 24 bytes of payload; a head that says 50 means it was cut. The subtraction
  // relies on the size test above.
  Reader r(bytes.substr(sizeof kMagic + 8, 8));
  return r.U64() > bytes.size() - kRecordHead - kChecksum;
}

// On Ok, payload is a view into bytes, so it is valid only until bytes is changed or read into
// again. After damage, bytes still holds the raw file, which ReadRun needs for its Truncated test.
JournalStatus ReadRecord(JournalFiles& files, const std::string& path, RecordKind kind, std::string& bytes,
                         std::string_view& payload, std::string& problem) {
  if (!files.Read(path, bytes)) {
    problem = path + ": " + files.LastError();
    return JournalStatus::SystemError;
  }
  const JournalStatus status = DecodeRecord(bytes, kind, payload);
  if (status == JournalStatus::Damaged) problem = path + ": damaged";
  if (status == JournalStatus::NewerVersion) problem = path + ": written by a newer version of the journal";
  return status;
}

}  // namespace

ContentHash HashBytes(const void* data, std::size_t size) { return ToBytes(XXH3_128bits(data, size)); }

// ---------------------------------------------------------------- records

std::string EncodeRecord(RecordKind kind, std::string_view payload) {
  Writer w;
  w.str().append(kMagic, sizeof kMagic);
  w.U32(kJournalVersion);
  w.U32(static_cast<std::uint32_t>(kind));
  w.U64(payload.size());
  w.str().append(payload);
  // The hash is worked out as the argument, before Hash appends it, so it covers the head and
  // payload but not itself. A payload of 12 bytes makes a record of 20 + 12 + 16 = 48.
  w.Hash(HashBytes(w.str().data(), w.str().size()));
  return std::move(w.str());
}

// The checksum is tested before any field is believed, so a flipped bit in the version reads as
// damage and not as a newer version. The version is then tested before the kind and length. On
// success payload views into bytes; on any other status it is left as it was.
JournalStatus DecodeRecord(std::string_view bytes, RecordKind kind, std::string_view& payload) {
  if (bytes.size() < kRecordHead + kChecksum || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return JournalStatus::Damaged;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksum);
  const ContentHash sum = HashBytes(body.data(), body.size());
  if (std::memcmp(sum.data(), bytes.data() + body.size(), kChecksum) != 0) return JournalStatus::Damaged;
  Reader r(body.substr(sizeof kMagic));
  const std::uint32_t version = r.U32();
  const std::uint32_t recordKind = r.U32();
  const std::uint64_t length = r.U64();
  if (version > kJournalVersion) return JournalStatus::NewerVersion;
  if (version != kJournalVersion || recordKind != static_cast<std::uint32_t>(kind) ||
      length != body.size() - kRecordHead) {
    return JournalStatus::Damaged;
  }
  payload = body.substr(kRecordHead);
  return JournalStatus::Ok;
}

// This is a batch's payload without its leading batch number, which WriteBatch puts in front.
std::string EncodeEntries(const std::vector<JournalEntry>& entries) {
  Writer w;
  w.U64(entries.size());
  for (const JournalEntry& e : entries) PutEntry(w, e);
  return std::move(w.str());
}

std::uint64_t JournalRun::Lines() const {
  std::uint64_t n = 0;
  for (const JournalEntry& e : entries) n += e.spans.size();
  return n;
}

std::uint64_t JournalRun::Files() const {
  std::set<std::string> targets;
  for (const JournalEntry& e : entries) targets.insert(e.target);
  return targets.size();
}

// ---------------------------------------------------------------- FileChange

struct FileChange::State {
  JournalEntry entry;
  // Hashes the new content piece by piece. Null when it could not be created, so every use tests
  // it first.
  XXH3_state_t* hash = nullptr;
  // Bytes handed over so far, which is also the offset of the next piece in the new file.
  std::uint64_t written = 0;
};

FileChange::FileChange(std::string target, std::string path, const void* before, std::size_t size,
                       const ContentHash* hashed)
    : state_(std::make_unique<State>()) {
  state_->entry.target = std::move(target);
  state_->entry.path = std::move(path);
  state_->entry.sizeBefore = size;
  // A hash passed in is taken as it is, which saves a second pass over the file. It must belong to
  // these same bytes, since it is recorded as the file's hash before the change.
  state_->entry.hashBefore = hashed ? *hashed : HashBytes(before, size);
  state_->hash = XXH3_createState();
  if (state_->hash) XXH3_128bits_reset(state_->hash);
}

FileChange::~FileChange() {
  if (state_ && state_->hash) XXH3_freeState(state_->hash);
}

void FileChange::Keep(const void* bytes, std::size_t size) {
  if (size == 0) return;
  if (state_->hash) XXH3_128bits_update(state_->hash, bytes, size);
  state_->written += size;
}

// The span's offset is the count of bytes handed over so far, so Keep and Replace must be called
// in file order with nothing left out. After Keep of 10 bytes, replacing 3 bytes by 5 records
// offset 10 and length 5, and the next piece starts at 15. A size of 0 still records a span,
// because the original bytes have to come back. The original is copied, so the caller's buffer
// need not last.
void FileChange::Replace(const void* bytes, std::size_t size, const void* original, std::size_t originalSize) {
  ChangedSpan span;
  span.newOffset = state_->written;
  span.newLength = size;
  span.original.assign(static_cast<const char*>(original), originalSize);
  // One span a changed line, side by side or not: the spans count the
  // lines the run changed.
  state_->entry.spans.push_back(std::move(span));
  if (size != 0 && state_->hash) XXH3_128bits_update(state_->hash, bytes, size);
  state_->written += size;
}

// Device, inode and mode are still zero here; Journal::Record asks for them. The byte count and
// hash state are not reset, so one FileChange serves one file and one Finish.
JournalEntry FileChange::Finish() {
  JournalEntry entry = std::move(state_->entry);
  entry.sizeAfter = state_->written;
  // A state that could not be made (no memory) leaves a hash that no file
  // matches: undo then refuses the file rather than trusting it.
  if (state_->hash) {
    entry.hashAfter = ToBytes(XXH3_128bits_digest(state_->hash));
  } else {
    entry.hashAfter.fill(0xFF);
  }
  state_->entry = JournalEntry{};
  return entry;
}

// ---------------------------------------------------------------- Journal

Journal::Journal(JournalFiles& files, std::string id, std::string runDirectory)
    : files_(files), id_(std::move(id)), runDirectory_(std::move(runDirectory)) {}

Journal::~Journal() = default;

JournalStatus Journal::Open(JournalFiles& files, const std::string& directory, std::string_view base,
                            std::unique_ptr<Journal>& journal, std::string& problem, std::size_t keep) {
  journal.reset();
  if (!files.MakeDirectories(directory)) {
    problem = directory + ": " + files.LastError();
    return JournalStatus::SystemError;
  }
  std::vector<std::string> ids;
  // Listed before the new run's directory is made, so ids holds only older runs, and the removal
  // below cannot reach the new one.
  JournalStatus status = ListRunIds(files, directory, ids, problem);
  if (status != JournalStatus::Ok) return status;
  const std::int64_t now = files.NowMicroseconds();
  const std::uint32_t pid = files.ProcessId();
  std::string id = RunIdFor(now, pid);
  std::string runDirectory = Join(directory, id);
  // A name already taken gets ".2", then ".3" and so on, all with the same time and process.
  for (int n = 2; files.Exists(runDirectory); ++n) {
    id = RunIdFor(now, pid) + "." + std::to_string(n);
    runDirectory = Join(directory, id);
  }
  Writer w;
  w.I64(now);
  w.U32(pid);
  w.Bytes(base);
  if (!files.MakeDirectories(runDirectory) ||
      !files.WriteDurably(runDirectory, kHeaderName, EncodeRecord(RecordKind::Header, w.str()))) {
    // The error text is fetched before RemoveRun, whose own file calls could replace it.
    problem = runDirectory + ": " + files.LastError();
    // A run begun and given up leaves nothing: an empty or headless run
    // directory would stand in front of the last good run for undo.
    RemoveRun(files, runDirectory);
    return JournalStatus::SystemError;
  }
  // Older runs go once the new one stands, so that with it `keep` remain
  // and a run that could not begin costs none of them. A run that cannot be
  // removed costs only room.
  const std::size_t room = keep == 0 ? 0 : keep - 1;
  for (std::size_t i = 0; i + room < ids.size(); ++i) RemoveRun(files, Join(directory, ids[i]));
  // The constructor is private, so std::make_unique could not call it.
  journal.reset(new Journal(files, std::move(id), std::move(runDirectory)));
  return JournalStatus::Ok;
}

void Journal::Record(JournalEntry entry) {
  entry.target = files_.Absolute(entry.target);
  entry.path = files_.Absolute(entry.path);
  // A mode of 0 stands for an entry not yet identified. This has to happen while the original is
  // still in place, as afterwards the name would lead to the new file. The mutex is taken only
  // after these file calls, so they do not hold up other threads.
  if (entry.mode == 0) files_.Identify(entry.target, entry.device, entry.inode, entry.mode);
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(entry));
}

// Earlier staged batches are made durable before a new one is written. The other way round, a
// crash could leave a later batch behind a cut or absent earlier one, and ReadRun would refuse the
// whole run. Each step locks the mutex itself, so it must not be held here.
bool Journal::Flush(std::string& problem) { return Settle(false, problem) && WriteBatch(true, problem); }

bool Journal::Stage(std::string& problem) { return WriteBatch(false, problem); }

bool Journal::Settle(bool flushed, std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (staged_.empty()) return true;
  // With `flushed` true the caller's word is taken and the list is just cleared. When the sync
  // fails the names stay in staged_, so the next Settle tries them again.
  if (!flushed && !files_.SyncStaged(runDirectory_, staged_)) {
    problem = runDirectory_ + ": " + files_.LastError();
    return false;
  }
  staged_.clear();
  return true;
}

bool Journal::WriteBatch(bool durable, std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_.empty()) return true;
  // batches_ moves on only after a successful write, so a failed batch is tried again under the
  // same number and the numbers have no gaps, as ReadRun requires.
  const std::uint32_t number = batches_ + 1;
  Writer w;
  // The number is stored inside as well as in the name, so ReadRun notices a batch file that was
  // renamed.
  w.U32(number);
  w.str() += EncodeEntries(pending_);
  const std::string record = EncodeRecord(RecordKind::Batch, w.str());
  if (!(durable ? files_.WriteDurably(runDirectory_, BatchName(number), record)
                : files_.WriteStaged(runDirectory_, BatchName(number), record))) {
    // The entries stay: the next batch carries them (an entry whose file was
    // never replaced is found unchanged by undo and left alone).
    problem = Join(runDirectory_, BatchName(number)) + ": " + files_.LastError();
    return false;
  }
  batches_ = number;
  if (!durable) staged_.push_back(BatchName(number));
  // Counted only once the batch is written, since Close stores these totals and ReadRun compares
  // them with what it finds.
  for (const JournalEntry& e : pending_) {
    ++filesRecorded_;
    linesRecorded_ += e.spans.size();
  }
  pending_.clear();
  return true;
}

bool Journal::Close(std::string& problem) {
  if (!Flush(problem)) return false;
  // Locked only after Flush has returned: Flush takes the same mutex, which is not recursive, so
  // holding it earlier would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return true;
  closed_ = true;
  // A run that replaced nothing leaves nothing to take back.
  if (batches_ == 0) {
    RemoveRun(files_, runDirectory_);
    return true;
  }
  Writer w;
  w.U32(batches_);
  w.U64(filesRecorded_);
  w.U64(linesRecorded_);
  if (!files_.WriteDurably(runDirectory_, kClosedName, EncodeRecord(RecordKind::Closed, w.str()))) {
    problem = Join(runDirectory_, kClosedName) + ": " + files_.LastError();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- JournalGuard

bool JournalGuard::Stage() {
  std::string problem;
  if (journal_.Stage(problem)) return true;
  // The lock covers only problem_, not the disk work above, so Problem() does not wait for a write
  // in progress. A later failure replaces the text of an earlier one.
  std::lock_guard<std::mutex> lock(mutex_);
  problem_ = std::move(problem);
  return false;
}

std::u16string JournalGuard::StagingDirectory() { return PathFromBytes(journal_.directory()); }

bool JournalGuard::Settle(bool flushed) {
  std::string problem;
  if (journal_.Settle(flushed, problem)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  problem_ = std::move(problem);
  return false;
}

std::u16string JournalGuard::Problem() {
  std::lock_guard<std::mutex> lock(mutex_);
  // As the system's text of a failure: with its own line break.
  return u"the undo journal cannot be written: " + FromUtf8Lenient(problem_) + u"\r\n";
}

// ---------------------------------------------------------------- reading

JournalStatus ListRunIds(JournalFiles& files, const std::string& directory, std::vector<std::string>& ids,
                         std::string& problem) {
  ids.clear();
  std::vector<std::string> names;
  if (!files.List(directory, names)) {
    if (!files.Exists(directory)) return JournalStatus::Ok;  // no journal yet: no runs
    problem = directory + ": " + files.LastError();
    return JournalStatus::SystemError;
  }
  // A directory that Trusted turns down is refused before any of its names is used. Open goes
  // through here too, so it begins no run there.
  if (!files.Trusted(directory)) {
    problem = directory + ": " + files.LastError();
    return JournalStatus::SystemError;
  }
  for (std::string& name : names) {
    if (IsRunId(name)) ids.push_back(std::move(name));
  }
  // Oldest first; Open counts on this when it removes runs from the front.
  std::sort(ids.begin(), ids.end());
  return JournalStatus::Ok;
}

// Reads the header, the batches, then the closed and undone marks if they are there. run is filled
// as the reading goes on, even with an entry that then proves bad, so it may be used only when the
// status is Ok.
JournalStatus ReadRun(JournalFiles& files, const std::string& directory, const std::string& id, JournalRun& run,
                      std::string& problem) {
  run = JournalRun{};
  run.id = id;
  run.directory = Join(directory, id);
  // The name's form is tested before it is used in a path, so something like ".." is answered with
  // NotFound without a look at the disk. A well-formed run directory without its header is damage,
  // not an absent run.
  if (!IsRunId(id) || !files.Exists(Join(run.directory, kHeaderName))) {
    if (IsRunId(id) && files.Exists(run.directory)) {
      problem = Join(run.directory, kHeaderName) + ": missing";
      return JournalStatus::Damaged;
    }
    problem = "no run " + id + " in " + directory;
    return JournalStatus::NotFound;
  }
  std::string bytes;
  std::string_view payload;
  JournalStatus status =
      ReadRecord(files, Join(run.directory, kHeaderName), RecordKind::Header, bytes, payload, problem);
  if (status != JournalStatus::Ok) return status;
  {
    Reader r(payload);
    run.startMicroseconds = r.I64();
    run.processId = r.U32();
    run.base = r.Bytes();
    // AtEnd is false after a failed read as well as with bytes left over, so one test catches a
    // payload too short or too long.
    if (!r.AtEnd()) {
      problem = Join(run.directory, kHeaderName) + ": damaged";
      return JournalStatus::Damaged;
    }
  }

  std::vector<std::string> names;
  if (!files.List(run.directory, names)) {
    problem = run.directory + ": " + files.LastError();
    return JournalStatus::SystemError;
  }
  std::vector<std::uint32_t> numbers;
  for (const std::string& name : names) {
    if (name.rfind(kBatchPrefix, 0) != 0) continue;
    // sizeof counts the closing null character, hence the - 1.
    const std::string digits = name.substr(sizeof kBatchPrefix - 1);
    // Nine digits at most, so stoul cannot throw and the value fits 32 bits.
    if (!IsDigits(digits) || digits.size() > 9) {
      problem = Join(run.directory, name) + ": not a batch of this journal";
      return JournalStatus::Damaged;
    }
    numbers.push_back(static_cast<std::uint32_t>(std::stoul(digits)));
  }
  // Sorted as numbers, because names stop sorting rightly past six digits: "batch-1000000" comes
  // before "batch-999999" as text.
  std::sort(numbers.begin(), numbers.end());
  const std::string closedPath = Join(run.directory, kClosedName);
  const bool closed = files.Exists(closedPath);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
    const std::string path = Join(run.directory, BatchName(number));
    // The sorted numbers must be exactly 1, 2, 3 and so on. With 1 and 3 there, the second turn
    // expects 2, finds 3 and reports batch 2 as missing. A number given twice fails in the same
    // way. A missing last batch does not show here, only in the closed record's count.
    if (numbers[i] != number) {
      problem = path + ": missing";
      return JournalStatus::Damaged;
    }
    status = ReadRecord(files, path, RecordKind::Batch, bytes, payload, problem);
    // The last batch of a run that never ended, shorter than it says (or
    // empty): the machine stopped before the flush that would have made it
    // durable, and so before any of its files was put in place.
    if (status == JournalStatus::Damaged && !closed && i + 1 == numbers.size() && Truncated(bytes)) break;
    if (status != JournalStatus::Ok) return status;
    Reader r(payload);
    const std::uint32_t stored = r.U32();
    const std::uint64_t count = r.U64();
    bool ok = r.ok() && stored == number;
    // Stops at the first entry that fails, so a damaged count cannot keep the loop running.
    for (std::uint64_t k = 0; ok && k < count; ++k) {
      JournalEntry e;
      ok = TakeEntry(r, e);
      run.entries.push_back(std::move(e));
    }
    if (!ok || !r.AtEnd()) {
      problem = path + ": damaged";
      return JournalStatus::Damaged;
    }
  }

  if (closed) {
    status = ReadRecord(files, closedPath, RecordKind::Closed, bytes, payload, problem);
    if (status != JournalStatus::Ok) return status;
    Reader r(payload);
    const std::uint32_t batches = r.U32();
    const std::uint64_t filesRecorded = r.U64();
    const std::uint64_t lines = r.U64();
    if (!r.AtEnd()) {
      problem = closedPath + ": damaged";
      return JournalStatus::Damaged;
    }
    // The run's own count tells of a batch that has gone missing since.
    if (batches != numbers.size() || filesRecorded != run.entries.size() || lines != run.Lines()) {
      problem = run.directory + ": " + std::to_string(batches) + " batches were written, " +
                std::to_string(numbers.size()) + " are there";
      return JournalStatus::Damaged;
    }
    run.closed = true;
  }

  const std::string undonePath = Join(run.directory, kUndoneName);
  if (files.Exists(undonePath)) {
    status = ReadRecord(files, undonePath, RecordKind::Undone, bytes, payload, problem);
    if (status != JournalStatus::Ok) return status;
    Reader r(payload);
    const std::uint32_t state = r.U32();
    run.undoneMicroseconds = r.I64();
    // 1 stands for partly and 2 for whole, as MarkUndone writes them; any other value is damage.
    if (!r.AtEnd() || state < 1 || state > 2) {
      problem = undonePath + ": damaged";
      return JournalStatus::Damaged;
    }
    run.undone = state == 2 ? UndoState::Whole : UndoState::Partly;
  }
  return JournalStatus::Ok;
}

// state must be Partly or Whole. None would be stored as 0, which ReadRun refuses as damage.
bool MarkUndone(JournalFiles& files, const JournalRun& run, UndoState state, std::string& problem) {
  Writer w;
  w.U32(state == UndoState::Whole ? 2 : state == UndoState::Partly ? 1 : 0);
  w.I64(files.NowMicroseconds());
  if (!files.WriteDurably(run.directory, kUndoneName, EncodeRecord(RecordKind::Undone, w.str()))) {
    problem = Join(run.directory, kUndoneName) + ": " + files.LastError();
    return false;
  }
  return true;
}

}  // namespace tarnwick
