// The undo journal's files through POSIX calls.
#include "platform/posix/journal_files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/posix/file_io.h"

namespace tarnwick {
namespace {

using posix::SyncDirectory;
using posix::WriteAll;

// Trailing slashes are dropped first, so "/a/b/" gives "/a", as "/a/b" does. "/a" gives "/", a
// bare name gives ".", and "/" and "." give themselves, which is what ends the recursion in
// MakeDirectories.
std::string Parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// A run's directory is named by its start and process
// (20261216-140541-123456-4242, maybe ".2"): a name of that form after the
// last slash.
bool IsRunDirectory(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
  if (name.size() < 24 || name[8] != '-' || name[15] != '-' || name[22] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != 8 && i != 15 && i != 22 && !(name[i] >= '0' && name[i] <= '9') && name[i] != '.') return false;
  return true;
}

}  // namespace

bool PosixJournalFiles::MakeDirectories(const std::string& dir) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one.
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  const std::string parent = Parent(dir);
  // Goes up to the nearest existing directory and creates downwards. With only "/a" there,
  // "/a/b/c" makes b and flushes "/a", then makes c and flushes "/a/b".
  if (parent != dir && !MakeDirectories(parent)) return false;
  // Only the user reads the journal: it holds lines of every file edited.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // The new directory's name is durable once its parent is flushed.
  return SyncDirectory(parent);
}

bool PosixJournalFiles::Trusted(const std::string& dir) {
  // The directory itself may be reached through a link the user made;
  // what lies inside it never is.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (st.st_uid != geteuid()) {
    problem_ = "the journal directory belongs to another user";
    errno = EPERM;
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem_ = "the journal directory may be written by other users (chmod go-w to keep a journal there)";
    errno = EPERM;
    return false;
  }
  return true;
}

bool PosixJournalFiles::List(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  // A run directory is a directory, never a link to one: pruning removes
  // the files it lists.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (IsRunDirectory(dir) ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int err = errno;
  closedir(d);
  errno = err;
  return err == 0;
}

// The content is flushed before the rename and the directory after it. If only the directory flush
// fails, the result is false although the file already stands under its name.
bool PosixJournalFiles::WriteDurably(const std::string& dir, const std::string& name, std::string_view bytes) {
  return WriteNew(dir, name, bytes, true) && SyncDirectory(dir);
}

// Nothing is flushed here; the content and the name are durable only after SyncStaged succeeds for
// them.
bool PosixJournalFiles::WriteStaged(const std::string& dir, const std::string& name, std::string_view bytes) {
  return WriteNew(dir, name, bytes, false);
}

bool PosixJournalFiles::SyncStaged(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    if (!ok) return false;
  }
  return SyncDirectory(dir);
}

bool PosixJournalFiles::WriteNew(const std::string& dir, const std::string& name, std::string_view bytes,
                                 bool flush) {
  // The temporary lies in the same directory, so the rename stays within one file system and
  // replaces an existing file of that name in one step.
  std::string temporary = dir + "/.tmp-" + name + "-XXXXXX";
  // mkstemp writes the chosen letters over the X's in the string itself, so the rename and unlink
  // below use the real name.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && (!flush || fsync(fd) == 0);
  int err = errno;
  // A failed close counts as a failed write, but an earlier error keeps its own errno.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temporary.c_str(), (dir + "/" + name).c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = err;
    return false;
  }
  return true;
}

bool PosixJournalFiles::Read(const std::string& path, std::string& bytes) {
  bytes.clear();
  // A journal's files are its own regular files, never reached through a
  // link: a link or another user's file there could make undo write
  // someone else's text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    ::close(fd);
    problem_ = "not a file of this user's journal";
    errno = EPERM;
    return false;
  }
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still exists here.
bool PosixJournalFiles::Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool PosixJournalFiles::Remove(const std::string& path) {
  // Only what the journal makes: its regular files and its directories.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return rmdir(path.c_str()) == 0;
  if (!S_ISREG(st.st_mode)) {
    errno = EPERM;
    return false;
  }
  return unlink(path.c_str()) == 0;
}

bool PosixJournalFiles::Identify(const std::string& path, std::uint64_t& device, std::uint64_t& inode,
                                 std::uint32_t& mode) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  mode = static_cast<std::uint32_t>(st.st_mode);
  return true;
}

// Works on the text alone, so the path need not exist. In "/home/u", "./a//b/../c" becomes
// "/home/u/a/b/../c"; an empty path stays empty.
std::string PosixJournalFiles::Absolute(const std::string& path) {
  std::string joined;
  if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    joined = cwd;
    joined += '/';
  }
  joined += path;
  // "." components and repeated slashes name nothing: dropped, so that a
  // run's paths read as the files' own. ".." stays (through a symbolic link
  // it is not the parent of the text before it).
  std::string out;
  out.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    const std::size_t end = std::min(joined.find('/', i), joined.size());
    const std::string_view part(joined.data() + i, end - i);
    // An empty part at the very start is the leading slash of an absolute path; later empty parts
    // come from repeated or trailing slashes.
    if (i == 0 && part.empty()) {
      out += '/';
    } else if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out.empty() ? path : out;
}

std::int64_t PosixJournalFiles::NowMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint32_t PosixJournalFiles::ProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::string PosixJournalFiles::LastError() {
  if (!problem_.empty()) return std::exchange(problem_, std::string());
  return std::strerror(errno);
}

}  // namespace tarnwick
