// tarnwick: the command-line tool.
//   tarnwick detect [--verbose] FILE...   the charset kind of each file
//   tarnwick apply [--base DIR] [options] [RESULTS | -]
//                                         write edited grep results back
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detect/decide.h"
#include "document/text_file.h"
#include "host/posix/terminal_platform.h"
#include "job/replace_loop.h"
#include "job/setup.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitNotAll = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: tarnwick detect [--verbose] FILE...\n"
    "       tarnwick apply [--base DIR] [--long-lines=ask|replace|skip] [--log FILE] [RESULTS | -]\n"
    "\n"
    "detect  prints \"FILE: KIND\" for each file, KIND being the charset kind Tarnwick\n"
    "        decides on (KC_SJIS, KC_UTF8N, ...); --verbose adds the three opinions.\n"
    "apply   reads grep results (\"path(N): text\" per line, UTF-8) from RESULTS or\n"
    "        standard input and replaces line N of each file with the text, keeping\n"
    "        each file's charset, byte-order mark and line ends.\n"
    "        --base DIR          directory for relative paths (default: the current one)\n"
    "        --long-lines=WHAT   lines of 2048 bytes or more: ask (on a terminal),\n"
    "                            replace, or skip (the default without a terminal)\n"
    "        --log FILE          also write the messages in the log file's format\n"
    "        Ctrl-C cancels after the line in hand; nothing of the file in hand is saved.\n"
    "exit status: 0 every line replaced, 1 some not (or cancelled), 2 usage or setup error\n";

int Usage(const char* problem) {
  if (problem) std::cerr << "tarnwick: " << problem << "\n";
  std::cerr << kUsage;
  return kExitUsage;
}

// Reads a whole file; false with errno set on failure.
bool ReadAll(const std::string& path, std::string& out) {
  int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (fd != 0) ::close(fd);
    errno = EISDIR;
    return false;
  }
  // The rule apply follows: a file whose permission bits grant no read is
  // unreadable, also for root.
  if (fd != 0 && S_ISREG(st.st_mode) && (st.st_mode & 0444) == 0) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  out.clear();
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size) + 8);
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      if (fd != 0) ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (fd != 0) ::close(fd);
  return true;
}

// A regular file's bytes mapped read-only and followed by at least six zero
// bytes (an anonymous page behind the file's last page), so that the
// detectors read it in place with no copy. Other files (pipes) are read.
class FileBytes {
 public:
  ~FileBytes() { Release(); }
  bool Load(const std::string& path) {
    Release();
    int fd = path == "-" ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0444) != 0 &&
        st.st_size > 0) {
      const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      size_ = static_cast<std::size_t>(st.st_size);
      const std::size_t fileSpan = (size_ + page - 1) / page * page;
      span_ = fileSpan + page;
      void* area = mmap(nullptr, span_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (area != MAP_FAILED &&
          mmap(area, size_, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED) {
        ::close(fd);
        mapped_ = static_cast<const char*>(area);
        return true;
      }
      if (area != MAP_FAILED) munmap(area, span_);
    }
    if (fd >= 0) ::close(fd);
    mapped_ = nullptr;
    if (!ReadAll(path, copy_)) return false;
    size_ = copy_.size();
    copy_.append(6, '\0');
    return true;
  }
  const std::uint8_t* data() const {
    return reinterpret_cast<const std::uint8_t*>(mapped_ ? mapped_ : copy_.data());
  }
  std::size_t size() const { return size_; }

 private:
  void Release() {
    if (mapped_) munmap(const_cast<char*>(mapped_), span_);
    mapped_ = nullptr;
    copy_.clear();
  }
  const char* mapped_ = nullptr;
  std::size_t span_ = 0;
  std::size_t size_ = 0;
  std::string copy_;
};

// Room for the grep results' text, in huge pages where the system offers
// them: touching a few megabytes page by page costs a fault every 4 KiB,
// more than converting the text itself.
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t units) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = std::max<std::size_t>(units, 1) * sizeof(char16_t);
    span_ = (bytes + kHuge - 1) / kHuge * kHuge + kHuge;
    void* area = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
      span_ = 0;
      return;
    }
    area_ = area;
    auto aligned = (reinterpret_cast<std::uintptr_t>(area) + kHuge - 1) / kHuge * kHuge;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), span_ - kHuge, MADV_HUGEPAGE);
#endif
    data_ = reinterpret_cast<char16_t*>(aligned);
  }
  ~TextBuffer() {
    if (area_) munmap(area_, span_);
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  char16_t* data() { return data_; }

 private:
  void* area_ = nullptr;
  std::size_t span_ = 0;
  char16_t* data_ = nullptr;
};

int Detect(const std::vector<std::string>& args) {
  bool verbose = false;
  std::vector<std::string> files;
  for (const auto& arg : args) {
    if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return Usage(("unknown option " + arg).c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage("detect needs at least one FILE");
  int status = kExitDone;
  FileBytes content;
  for (const auto& file : files) {
    if (!content.Load(file)) {
      std::cerr << "tarnwick: cannot read " << file << ": " << std::strerror(errno) << "\n";
      status = kExitNotAll;
      continue;
    }
    if (content.size() > 0xFFFFFFFFu) {
      std::cerr << "tarnwick: " << file << " is too large (4 GiB or more)\n";
      status = kExitNotAll;
      continue;
    }
    const Opinions o = DecideKind(content.data(), static_cast<std::uint32_t>(content.size()), nullptr, verbose);
    std::cout << file << ": " << ToUtf8(KanjiCodeName(o.kind));
    if (o.nulBytes) std::cout << " (binary: NUL bytes)";
    if (verbose) {
      std::cout << " U=" << ToUtf8(KanjiCodeName(o.unicode)) << " L=" << ToUtf8(KanjiCodeName(o.legacy))
                << " nkf=" << (*o.guessName ? std::string(o.guessName) : std::string("\"\""));
    }
    std::cout << "\n";
  }
  return status;
}

ReplaceJob* g_job = nullptr;
int g_interrupt[2] = {-1, -1};

void OnInterrupt(int) {
  // The Cancel button: the job stops after the line in hand, and a question
  // that waits for an answer ends (both are async-signal-safe).
  if (g_job) RequestCancel(*g_job);
  if (g_interrupt[1] >= 0) (void)!::write(g_interrupt[1], "c", 1);
}

int Apply(const std::vector<std::string>& args) {
  std::string base, logFile, input = "-";
  bool haveInput = false;
  LongLinePolicy policy = LongLinePolicy::Ask;
  bool policyGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--base" || arg == "--log") {
      if (i + 1 >= args.size()) return Usage((arg + " needs a value").c_str());
      (arg == "--base" ? base : logFile) = args[++i];
    } else if (arg.rfind("--base=", 0) == 0) {
      base = arg.substr(7);
    } else if (arg.rfind("--log=", 0) == 0) {
      logFile = arg.substr(6);
    } else if (arg.rfind("--long-lines=", 0) == 0) {
      const std::string what = arg.substr(13);
      policyGiven = true;
      if (what == "ask") policy = LongLinePolicy::Ask;
      else if (what == "replace") policy = LongLinePolicy::Replace;
      else if (what == "skip") policy = LongLinePolicy::Skip;
      else return Usage("--long-lines takes ask, replace or skip");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (!haveInput) {
      input = arg;
      haveInput = true;
    } else {
      return Usage("apply takes one RESULTS file");
    }
  }

  FileBytes results;
  if (!results.Load(input)) {
    std::cerr << "tarnwick: cannot read " << (input == "-" ? "standard input" : input) << ": "
              << std::strerror(errno) << "\n";
    return kExitUsage;
  }
  std::string_view bytes(reinterpret_cast<const char*>(results.data()), results.size());
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  TextBuffer converted(Utf16Length(bytes));
  std::size_t units = 0;
  if (!converted.data() || !DecodeUtf8(bytes, converted.data(), units)) {
    std::cerr << "tarnwick: the grep results are not valid UTF-8; nothing was written\n";
    return kExitUsage;
  }
  std::u16string_view text(converted.data(), units);
  // The editor hands the text over zero-terminated; a NUL would end it.
  text = text.substr(0, text.find(u'\0'));

  if (base.empty()) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      std::cerr << "tarnwick: cannot read the current directory: " << std::strerror(errno) << "\n";
      return kExitUsage;
    }
    base = cwd;
  }

  const bool interactive = isatty(0) || isatty(2);
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  const bool haveTerminal = tty >= 0 && interactive;
  if (tty >= 0) ::close(tty);
  if (!policyGiven) policy = haveTerminal ? LongLinePolicy::Ask : LongLinePolicy::Skip;

  TerminalPlatform platform(policy, haveTerminal);
  // A run saves many files: they reach the disk a batch at a time, each
  // before it takes its original's place, rather than with two flushes each.
  platform.SetDeferredSaves(true);
  ReplaceJob job(platform);
  job.readAhead = true;
  platform.AttachJob(&job);
  job.pathStyle = PathStyle::Posix;
  job.moduleDirectory = ExecutableDirectory();

  std::u16string baseText = FromUtf8Lenient(base);
  if (SetupJob(job, 0, baseText.c_str()) != 0) {
    for (std::size_t i = 0; job.messageLog && i < job.messageLog->lineCount(); ++i) {
      const std::u16string& message = job.messageLog->line(i).Text();
      if (!message.empty()) std::cerr << "tarnwick: " << ToUtf8(message) << "\n";
    }
    std::cerr << "tarnwick: setup failed; nothing was written\n";
    return kExitUsage;
  }

  g_job = &job;
  if (pipe2(g_interrupt, O_CLOEXEC | O_NONBLOCK) == 0) platform.SetInterruptFd(g_interrupt[0]);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  // The job runs on a worker thread, as it does behind the editor's dialog.
  std::thread worker([&] { ReplaceWorker(job, text); });
  worker.join();
  signal(SIGINT, SIG_DFL);
  g_job = nullptr;
  for (int& fd : g_interrupt) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  for (const auto& message : platform.messages()) std::cerr << ToUtf8(message) << "\n";
  std::cerr << "tarnwick: " << job.processedLines << " lines replaced, " << job.skippedLines << " not; "
            << job.processedFiles << " files written, " << job.skippedFiles << " skipped"
            << (job.cancelRequested.load() ? " (cancelled)" : "") << "\n";
  if (!logFile.empty() && !platform.logBytes().empty()) {
    std::ofstream out(logFile, std::ios::binary | std::ios::trunc);
    out.write(platform.logBytes().data(), static_cast<std::streamsize>(platform.logBytes().size()));
    if (!out) {
      std::cerr << "tarnwick: cannot write " << logFile << "\n";
      return kExitNotAll;
    }
  }
  const bool cancelled = job.cancelRequested.load() != 0;
  return (cancelled || job.skippedLines > 0 || !platform.messages().empty()) ? kExitNotAll : kExitDone;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
#ifdef M_TRIM_THRESHOLD
  // A run reads and frees a document of a file's size for every file, on
  // several threads. Memory freed is kept for the next one instead of being
  // handed back to the system and faulted in again page by page.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage(nullptr);
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return kExitDone;
  }
  if (command == "--version") {
    std::cout << "tarnwick " << TARNWICK_VERSION << "\n";
    return kExitDone;
  }
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return kExitDone;
    }
  }
  if (command == "detect") return Detect(args);
  if (command == "apply") return Apply(args);
  return Usage(("unknown command " + command).c_str());
}
