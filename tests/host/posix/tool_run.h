// Running the built tool (and the peers whose output it reads) from a test:
// each in a session of its own with no terminal, or on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tarnwick::testing::tool {

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Everything the child needs is built before the fork.
struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> argv;
  explicit Argv(const std::vector<std::string>& args) : storage(args) {
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
};

// The child's whole environment, made before the fork: the parent's (unless
// `whole`) with `env` put in, later entries winning. The child only hands
// it to exec: in a child of a parent with threads nothing may allocate
// (another thread may hold the allocator's lock, as the address sanitizer's
// does).
struct Envp {
  std::vector<std::string> storage;
  std::vector<char*> envp;
  Envp(const std::vector<std::string>& env, bool whole) {
    if (!whole)
      for (char** e = environ; e && *e; ++e) storage.emplace_back(*e);
    for (const std::string& entry : env) {
      // "NAME=value" sets NAME; "NAME" alone unsets it, as putenv does.
      const std::size_t equals = entry.find('=');
      const std::string name = entry.substr(0, equals) + "=";
      std::erase_if(storage, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
      if (equals != std::string::npos) storage.push_back(entry);
    }
    for (auto& e : storage) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// The tool speaks the user's language: a test hears English unless it asks
// for another (env given later wins).
inline std::vector<std::string> WithLocale(const std::vector<std::string>& env) {
  std::vector<std::string> out = {"LC_ALL=C.UTF-8", "LANGUAGE="};
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

#ifdef TARNWICK_TEST_LOCALES
// Japanese, from the locale the test build made.
inline const std::vector<std::string> kJapanese = {"LC_ALL=ja_JP.UTF-8", "LOCPATH=" TARNWICK_TEST_LOCALES};
#endif

// How a command is run: where, with what environment and input, and how
// long it may take.
struct RunOptions {
  std::string cwd;                       // "" for the test's own
  std::vector<std::string> env;          // NAME=value added to the environment
  bool envIsWhole = false;               // env is the whole environment, nothing inherited
  std::string stdinPath = "/dev/null";
  unsigned timeoutSeconds = 120;         // a hung command is killed and fails the test; 0: no limit
  std::size_t addressSpace = 0;          // a limit on the command's memory in bytes; 0: none
};

// Starts args[0] (found on PATH unless it names a path) in a session of its
// own with no terminal; stdout and stderr go to the files given. Its pid,
// or -1.
inline pid_t Start(const std::vector<std::string>& args, const RunOptions& options,
                   const std::string& outPath = "/dev/null", const std::string& errPath = "/dev/null") {
  // Everything the child needs is built before the fork.
  Argv child(args);
  Envp environment(options.envIsWhole ? options.env : WithLocale(options.env), options.envIsWhole);
  const rlimit memory{options.addressSpace, options.addressSpace};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = ::open(options.stdinPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.addressSpace && setrlimit(RLIMIT_AS, &memory) != 0) _exit(126);
    if (options.timeoutSeconds) alarm(options.timeoutSeconds);
    execvpe(child.argv[0], child.argv.data(), environment.envp.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a started command (128 + the signal that ended it), or
// -1 when it cannot be waited for.
inline int Wait(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a command to its end with stdout and stderr captured.
inline Outcome RunCommand(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir io;
  const std::string outPath = io / "out", errPath = io / "err";
  Outcome result;
  result.exit = Wait(Start(args, options, outPath, errPath));
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  return result;
}

// Runs args[0] (found on PATH) in `cwd` with NAME=value added to its
// environment, stdin from /dev/null, stdout and stderr captured.
inline Outcome RunCommand(const std::vector<std::string>& args, const std::string& cwd,
                          const std::vector<std::string>& env = {}) {
  RunOptions options;
  options.cwd = cwd;
  options.env = env;
  return RunCommand(args, options);
}

// The tool on a pseudo-terminal that is also its controlling terminal.
class Pty {
 public:
  // inputFromTerminal false: stdin from /dev/null, stdout and stderr on the
  // terminal. columns: the terminal's width (0: none set, as a fresh
  // pseudo-terminal).
  Pty(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env = {},
      bool inputFromTerminal = true, unsigned short columns = 0) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    if (columns) {
      winsize size{};
      size.ws_col = columns;
      size.ws_row = 24;
      ioctl(master_, TIOCSWINSZ, &size);
    }
    const std::string slaveName = ptsname(master_);
    Argv child(args);
    Envp environment(WithLocale(env), false);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int slave = ::open(slaveName.c_str(), O_RDWR);
      if (slave < 0) _exit(126);
      ioctl(slave, TIOCSCTTY, 0);
      const int in = inputFromTerminal ? slave : ::open("/dev/null", O_RDONLY);
      if (in < 0) _exit(126);
      dup2(in, 0), dup2(slave, 1), dup2(slave, 2);
      if (slave > 2) ::close(slave);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      alarm(120);
      execvpe(child.argv[0], child.argv.data(), environment.envp.data());
      _exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads until `text` shows after `from` or the tool ends; the position
  // just past it, or npos.
  std::size_t WaitFor(std::string_view text, std::size_t from = 0, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const std::size_t at = seen_.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (eof_ || std::chrono::steady_clock::now() > deadline) return std::string::npos;
      ReadSome(100);
    }
  }
  // Waits for whichever of the texts shows first after `from` and moves
  // `from` past it; its index, or -1 when the tool ends first.
  int WaitForAny(const std::vector<std::string>& texts, std::size_t& from) {
    for (;;) {
      std::size_t best = std::string::npos;
      int which = -1;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t at = seen_.find(texts[i], from);
        if (at != std::string::npos && at < best) best = at, which = static_cast<int>(i);
      }
      if (which >= 0) {
        from = best + texts[static_cast<std::size_t>(which)].size();
        return which;
      }
      if (eof_) return -1;
      ReadSome(100);
    }
  }
  void Type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }
  int Finish() {
    while (!eof_) ReadSome(1000);
    int status = 0;
    reaped_ = waitpid(pid_, &status, 0) == pid_;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& seen() const { return seen_; }

 private:
  void ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      seen_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      eof_ = true;
    }
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool eof_ = false;
  std::string seen_;
};

}  // namespace tarnwick::testing::tool
