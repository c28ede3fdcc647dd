// New files named after their run, the journaled copy into a file with other
// hard links, and the sweep of what a dead run left.
#include "platform/posix/crash_safety.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace tarnwick::posix {
namespace {

constexpr std::string_view kPrefix = ".tarnwick-";
constexpr std::string_view kJournalSuffix = ".copy";

// ------------------------------------------------------------ whose files

// Which run made a file: the boot it ran in (the first eight letters of the
// kernel's boot id), its process id and the process's start time in clock
// ticks since that boot. A process id comes round again; with its start time
// and the boot it names one process for ever.
struct RunTag {
  std::string boot;
  long long pid = 0;
  unsigned long long start = 0;
};

// The start time of a process and whether it has ended (a zombie waiting for
// its parent has); false when the process cannot be looked at.
bool ProcessStart(long long pid, unsigned long long& start, bool& ended) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%lld/stat", pid);
  FILE* f = std::fopen(name, "re");
  if (f == nullptr) return false;
  char text[1024];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // The command name may hold anything, spaces and parentheses too: the
  // fields that count begin after its last ')'. The state is field 3, the
  // start time field 22.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return false;
  char state = 0;
  if (std::sscanf(p + 1, " %c", &state) != 1) return false;
  ++p;  // the space before field 3
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return false;
  }
  if (std::sscanf(p, " %llu", &start) != 1) return false;
  ended = state == 'Z' || state == 'X';
  return true;
}

std::string BootId() {
  char id[64] = {};
  FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re");
  if (f != nullptr) {
    if (std::fgets(id, sizeof id, f) == nullptr) id[0] = '\0';
    std::fclose(f);
  }
  std::string boot;
  for (const char* p = id; *p != '\0' && boot.size() < 8; ++p) {
    if ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) boot += *p;
  }
  return boot.size() == 8 ? boot : std::string(8, '0');
}

// This process's tag, made again in a child after fork.
const RunTag& ThisRun() {
  static std::mutex mutex;
  static RunTag tag;
  std::lock_guard<std::mutex> lock(mutex);
  if (tag.pid != static_cast<long long>(getpid())) {
    tag.boot = BootId();
    tag.pid = getpid();
    bool ended = false;
    if (!ProcessStart(tag.pid, tag.start, ended)) tag.start = 0;
  }
  return tag;
}

// The tag in a name made by MakeTemporary (journals too); false for any
// other name.
bool ParseName(std::string_view name, RunTag& tag, bool& journal) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  journal = name.size() > kJournalSuffix.size() &&
            name.substr(name.size() - kJournalSuffix.size()) == kJournalSuffix;
  if (journal) name.remove_suffix(kJournalSuffix.size());
  // boot "-" pid "-" start "-" six letters
  if (name.size() < 8 + 1 + 1 + 1 + 1 + 1 + 6 || name[8] != '-') return false;
  tag.boot = std::string(name.substr(0, 8));
  name.remove_prefix(9);
  auto number = [&](unsigned long long& value) {
    std::size_t i = 0;
    value = 0;
    while (i < name.size() && i < 20 && name[i] >= '0' && name[i] <= '9') value = value * 10 + (name[i++] - '0');
    if (i == 0 || i >= name.size() || name[i] != '-') return false;
    name.remove_prefix(i + 1);
    return true;
  };
  unsigned long long pid = 0;
  if (!number(pid) || !number(tag.start) || name.size() != 6) return false;
  tag.pid = static_cast<long long>(pid);
  return true;
}

// Whether the run that made a file has ended. When it cannot be told (a
// process of another user that /proc does not show), the run is taken to
// be alive and its files are left.
bool RunHasEnded(const RunTag& tag) {
  const RunTag& me = ThisRun();
  if (tag.boot != me.boot) return true;  // made before this machine last started
  if (tag.pid == me.pid && tag.start == me.start) return false;
  if (tag.pid <= 0) return true;
  unsigned long long start = 0;
  bool ended = false;
  if (ProcessStart(tag.pid, start, ended)) return ended || (tag.start != 0 && start != tag.start);
  return kill(static_cast<pid_t>(tag.pid), 0) != 0 && errno == ESRCH;
}

// ------------------------------------------------------------ copying

// Copies the whole content of one descriptor over another from offset 0,
// cuts the rest and flushes it to disk.
bool CopyOver(int from, int to) {
  char buffer[1 << 16];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(from, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), offset + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
    offset += n;
  }
  return ftruncate(to, offset) == 0 && fsync(to) == 0;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ------------------------------------------------------------ the journal

// What a copy into a file needs to be completed by another run: the target
// (a name in the journal's own directory) with the identity and permissions
// it had, and the size of the new content. One header line, then the name;
// a journal cut short by a crash does not add up and is no journal.
struct Journal {
  unsigned mode = 0;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::string name;
};

std::string JournalText(const Journal& j) {
  char header[128];
  std::snprintf(header, sizeof header, "tarnwick-copy %o %" PRIu64 " %" PRIu64 " %" PRIu64 " %zu\n", j.mode,
                j.device, j.inode, j.size, j.name.size());
  return header + j.name;
}

bool ParseJournal(const std::string& text, Journal& j) {
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return false;
  const std::string header = text.substr(0, newline);
  std::uint64_t nameSize = 0;
  char tail = 0;
  if (std::sscanf(header.c_str(), "tarnwick-copy %o %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 "%c", &j.mode,
                  &j.device, &j.inode, &j.size, &nameSize, &tail) != 5) {
    return false;
  }
  if (text.size() - newline - 1 != nameSize || nameSize == 0) return false;
  j.name = text.substr(newline + 1);
  return j.name.find('/') == std::string::npos;
}

// Writes the journal and makes it and its name durable before the copy that
// it names begins.
bool WriteJournal(const std::string& journal, const Journal& j) {
  int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = JournalText(j);
  const bool ok = WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) {
    unlink(journal.c_str());
    errno = err;
    return false;
  }
  SyncDirectory(DirectoryOf(journal));
  return true;
}

// Done with a journal: it goes, durably, so that it can never repeat an old
// copy over a later content.
void RemoveJournal(const std::string& journal) {
  unlink(journal.c_str());
  SyncDirectory(DirectoryOf(journal));
}

// Completes the copy a journal of a dead run names. True when nothing of it
// is left to do (its new file may go), false when it must wait for a later
// run (its new file stays).
bool CompleteJournal(const std::string& dir, const std::string& journalName) {
  const std::string journal = dir + journalName;
  const std::string content = journal.substr(0, journal.size() - kJournalSuffix.size());
  int jfd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (jfd < 0) return errno == ENOENT;
  // Another run sweeping the same directory may be at it.
  struct stat js;
  if (flock(jfd, LOCK_EX | LOCK_NB) != 0 || fstat(jfd, &js) != 0) {
    ::close(jfd);
    return false;
  }
  if (js.st_nlink == 0) {  // the other run finished it
    ::close(jfd);
    return true;
  }
  std::string text;
  Journal j;
  const bool valid = ReadAll(jfd, text) == ReadAllResult::Read && ParseJournal(text, j);
  const std::string target = dir + j.name;
  struct stat ts;
  // A journal cut short was never made durable, so its copy never began; a
  // target that is now another file has been replaced since.
  if (!valid || lstat(target.c_str(), &ts) != 0 || !S_ISREG(ts.st_mode) ||
      static_cast<std::uint64_t>(ts.st_dev) != j.device || static_cast<std::uint64_t>(ts.st_ino) != j.inode) {
    RemoveJournal(journal);
    ::close(jfd);
    return true;
  }
  bool done = false;
  int from = ::open(content.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat cs;
  if (from >= 0 && fstat(from, &cs) == 0 && static_cast<std::uint64_t>(cs.st_size) == j.size) {
    // The target grants no access while it is incomplete; its owner may
    // still open it once it allows writing.
    int to = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0 && errno == EACCES && chmod(target.c_str(), S_IWUSR) == 0) {
      to = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (to >= 0) fchmod(to, 0);
    }
    if (to >= 0) {
      done = CopyOver(from, to) && fchmod(to, static_cast<mode_t>(j.mode & 07777)) == 0 && fsync(to) == 0;
      ::close(to);
    }
  }
  if (from >= 0) ::close(from);
  if (done) RemoveJournal(journal);
  ::close(jfd);
  return done;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// The extended attributes of an open file, by name.
bool Attributes(int fd, std::map<std::string, std::string>& out) {
  out.clear();
  std::string names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // none here
    if (size == 0) return true;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return false;
    names.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // gone meanwhile
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got < 0 && errno == ERANGE) continue;
      if (got < 0) return false;
      value.resize(static_cast<std::size_t>(got));
      out[name] = std::move(value);
      break;
    }
  }
  return true;
}

bool NotOurs(int err) { return err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

Carried CarryAttributes(const std::string& original, int fd) {
  const int from = ::open(original.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (from < 0 || fstat(from, &st) != 0) {
    const int err = errno;
    if (from >= 0) ::close(from);
    errno = err;
    return Carried::Failed;
  }
  std::map<std::string, std::string> wanted, present;
  const bool listed = Attributes(from, wanted) && Attributes(fd, present);
  const int listErr = errno;
  ::close(from);
  if (!listed) {
    errno = listErr;
    return Carried::Failed;
  }
  // The owner first: a change of owner clears the set-id bits and file
  // capabilities, which are given afterwards.
  struct stat now;
  if (fstat(fd, &now) != 0) return Carried::Failed;
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)
    return NotOurs(errno) ? Carried::NotAll : Carried::Failed;
  // What the new file took from its directory (a default access list) and
  // the original lacks goes; the original's own are given.
  for (const auto& [name, value] : present) {
    if (wanted.count(name) == 0 && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
      return NotOurs(errno) ? Carried::NotAll : Carried::Failed;
  }
  for (const auto& [name, value] : wanted) {
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
      return NotOurs(errno) ? Carried::NotAll : Carried::Failed;
  }
  // The mode last; it is the access list's mask where there is one. A group
  // this user is not in loses its set-group-id bit without a word: told by
  // looking.
  if (fchmod(fd, st.st_mode & 07777) != 0) return NotOurs(errno) ? Carried::NotAll : Carried::Failed;
  if (fstat(fd, &now) != 0) return Carried::Failed;
  if ((now.st_mode & 07777) != (st.st_mode & 07777) || now.st_uid != st.st_uid || now.st_gid != st.st_gid)
    return Carried::NotAll;
  return Carried::All;
}

int MakeTemporary(const std::string& target, std::string& temporary) {
  const RunTag& run = ThisRun();
  temporary = DirectoryOf(target);
  temporary += kPrefix;
  temporary += run.boot + "-" + std::to_string(run.pid) + "-" + std::to_string(run.start) + "-XXXXXX";
  return mkostemp(temporary.data(), O_CLOEXEC);
}

bool CopyInto(int from, const std::string& temporary, const std::string& target) {
  int original = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (original < 0) return false;
  struct stat os, ns;
  std::string backup;
  int saved = -1;
  const std::string journal = temporary + std::string(kJournalSuffix);
  bool journaled = false;
  auto fail = [&] {
    const int err = errno;
    if (saved >= 0) {
      ::close(saved);
      unlink(backup.c_str());
    }
    if (journaled) RemoveJournal(journal);
    ::close(original);
    errno = err;
    return false;
  };
  if (fstat(original, &os) != 0 || fstat(from, &ns) != 0) return fail();
  // The old content waits beside the target, to be put back if the copy
  // fails while this run goes on.
  saved = MakeTemporary(target, backup);
  if (saved < 0 || !CopyOver(original, saved)) return fail();
  Journal j;
  j.mode = os.st_mode & 07777;
  j.device = static_cast<std::uint64_t>(os.st_dev);
  j.inode = static_cast<std::uint64_t>(os.st_ino);
  j.size = static_cast<std::uint64_t>(ns.st_size);
  j.name = BaseName(target);
  if (!WriteJournal(journal, j)) return fail();
  journaled = true;
  // Unreadable while incomplete: a crash leaves nothing half-new to read
  // through any of its names. Only the owner may change it; for others the
  // journal alone protects it.
  if (fchmod(original, 0) == 0) fsync(original);
  bool ok = CopyOver(from, original);
  int err = errno;
  // Put the old content back; should even that fail, the journal stays and
  // the next run completes the new content.
  const bool whole = ok || CopyOver(saved, original);
  if (whole) {
    if (fchmod(original, static_cast<mode_t>(j.mode)) == 0) fsync(original);
    RemoveJournal(journal);
  }
  ::close(saved);
  unlink(backup.c_str());
  if (::close(original) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

void LeftoverSweeper::Sweep(const std::string& directory) {
  const std::string dir = directory.empty() ? std::string("./") : directory;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!swept_.insert(dir).second) return;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> journals, others;
  // The new file of every journal not completed here stays with it.
  std::set<std::string> kept;
  const uid_t me = geteuid();
  while (const dirent* entry = readdir(d)) {
    RunTag tag;
    bool journal = false;
    if (!ParseName(entry->d_name, tag, journal)) continue;
    const std::string name = entry->d_name;
    if (journal) kept.insert(name.substr(0, name.size() - kJournalSuffix.size()));
    if (!RunHasEnded(tag)) continue;
    // Only what a run of this user (or of root) can have made: in a
    // directory others may write to, a journal made by someone else could
    // otherwise have this user's run copy anything into a file of theirs.
    struct stat st;
    if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (journal ? st.st_uid != me && st.st_uid != 0 : st.st_uid != me && me != 0) continue;
    (journal ? journals : others).push_back(name);
  }
  closedir(d);
  // A copy is completed before its new file goes; one that cannot be
  // completed now keeps its new file for a later run.
  for (const std::string& name : journals) {
    if (CompleteJournal(dir, name)) kept.erase(name.substr(0, name.size() - kJournalSuffix.size()));
  }
  for (const std::string& name : others) {
    if (kept.count(name) == 0) unlink((dir + name).c_str());
  }
}

}  // namespace tarnwick::posix
