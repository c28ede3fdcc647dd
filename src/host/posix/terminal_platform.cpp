// Terminal user interface of the command-line tool.
#include "host/posix/terminal_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "document/text_file.h"
#include "platform/posix/file_io.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

void Err(const std::string& text) { (void)!::write(2, text.data(), text.size()); }

std::string Shorten(const std::u16string& text, std::size_t max) {
  std::string s = ToUtf8(text);
  if (text.size() <= max) return s;
  return ToUtf8(text.substr(0, max)) + "…";
}

}  // namespace

std::string AbridgeLine(std::u16string_view text, std::size_t keep) {
  // Counted in characters: a surrogate pair is one and is never split.
  std::vector<std::size_t> starts;  // the unit each character starts at
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)) {
      starts.push_back(i);
    }
  }
  // Leaving out fewer characters than the note about them would take is no gain.
  if (starts.size() <= 2 * keep + 40) return ToUtf8(text);
  const std::size_t headEnd = starts[keep];
  const std::size_t tailStart = starts[starts.size() - keep];
  return ToUtf8(text.substr(0, headEnd)) + " … [" + std::to_string(starts.size() - 2 * keep) +
         " characters left out] … " + ToUtf8(text.substr(tailStart));
}

TerminalPlatform::TerminalPlatform(LongLinePolicy policy, bool interactive, bool offerLog)
    : policy_(policy), interactive_(interactive), offerLog_(offerLog), progressLine_(isatty(2) != 0) {}

void TerminalPlatform::ShowFileInHand(std::u16string_view name) {
  file_.assign(name);
  Redraw(false);
}

void TerminalPlatform::ShowCounter(Counter counter, std::uint32_t value) {
  // In the order of the enumeration: lines, files, skipped lines, skipped files.
  counters_[static_cast<int>(counter)] = Decimal(static_cast<std::int32_t>(value));
  Redraw(false);
}

void TerminalPlatform::SetProgressRange(std::uint32_t upper) {
  barUpper_ = upper;
  barPos_ = 0;
  Redraw(false);
}

void TerminalPlatform::StepProgress() {
  barPos_ = std::min(barUpper_, barPos_ + 1);
  Redraw(false);
}

void TerminalPlatform::SetProgressPosition(std::uint32_t position) {
  barPos_ = std::min(barUpper_, position);
  Redraw(false);
}

void TerminalPlatform::Redraw(bool force) {
  if (!progressLine_) return;
  const std::uint32_t now = TickCount();
  // At most 20 redraws a second: a terminal is slower than the job.
  if (!force && drawn_ && now - lastDraw_ < 50) return;
  lastDraw_ = now;
  drawn_ = true;
  constexpr int kWidth = 20;
  const int filled = barUpper_ ? static_cast<int>(std::uint64_t{barPos_} * kWidth / barUpper_) : 0;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  std::ostringstream line;
  line << "\r\x1b[K" << Shorten(file_, 30) << "  lines " << ToUtf8(counters_[0]) << " replaced, "
       << ToUtf8(counters_[2]) << " skipped  files " << ToUtf8(counters_[1]) << " written, "
       << ToUtf8(counters_[3]) << " skipped  [" << bar << "]";
  Err(line.str());
}

void TerminalPlatform::ClearLine() {
  if (progressLine_ && drawn_) Err("\r\x1b[K");
}

void TerminalPlatform::CloseProgress() {
  ClearLine();
  drawn_ = false;
}

std::string TerminalPlatform::Ask(const std::string& prompt) {
  ClearLine();
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return {};
  (void)!::write(fd, prompt.data(), prompt.size());
  std::string answer;
  for (;;) {
    // Ctrl-C reaches the main thread; it shows here through the interrupt
    // descriptor, so the question ends at once rather than at the next Enter.
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
    int ready = poll(fds, interruptFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (interruptFd_ >= 0 && (fds[1].revents & POLLIN))) {
      answer = "\x03";
      (void)!::write(fd, "\n", 1);
      break;
    }
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    answer += c;
  }
  ::close(fd);
  return answer;
}

bool TerminalPlatform::EditText(std::u16string& text) {
  char path[] = "/tmp/tarnwick-edit-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  const std::string bytes = ToUtf8(text);
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  // The user's editor: $VISUAL, else $EDITOR, else vi; named as it is run.
  const char* variable = "VISUAL";
  const char* editor = std::getenv(variable);
  if (!editor || !*editor) editor = std::getenv(variable = "EDITOR");
  if (!editor || !*editor) editor = "vi", variable = nullptr;
  ClearLine();
  Err(std::string("  editing the proposed text with ") + editor +
      (variable ? std::string(" ($") + variable + ")" : std::string(" (neither $VISUAL nor $EDITOR is set)")) +
      "\n");
  // The editor is the user's own choice of program; the file name is ours.
  pid_t pid = fork();
  if (pid == 0) {
    int tty = ::open("/dev/tty", O_RDWR);
    if (tty >= 0) {
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
    }
    execlp("/bin/sh", "sh", "-c", "exec $0 \"$1\"", editor, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok) {
    std::string edited;
    (void)posix::ReadWholeFile(path, edited);  // unreadable: an empty text, as the editor may leave it
    // One line of text: the editor's final line break is not part of it.
    while (!edited.empty() && (edited.back() == '\n' || edited.back() == '\r')) edited.pop_back();
    text = FromUtf8Lenient(edited);
  }
  unlink(path);
  return ok;
}

void TerminalPlatform::Confirm(ConfirmExchange& exchange) {
  LongLinePolicy policy = interactive_ ? policy_ : (policy_ == LongLinePolicy::Replace ? policy_ : LongLinePolicy::Skip);
  if (policy == LongLinePolicy::Replace) {
    exchange.lastAnswer = ConfirmAnswer::Replace;
    exchange.editedText = std::u16string(exchange.proposedText);
    return;
  }
  if (policy == LongLinePolicy::Skip) {
    exchange.lastAnswer = ConfirmAnswer::Skip;
    return;
  }
  std::u16string proposed(exchange.proposedText);
  std::ostringstream head;
  // The lines asked about are thousands of characters long: their start and
  // end are shown, the whole of them on request.
  head << "\n" << ToUtf8(exchange.heading) << "\n  file:     " << ToUtf8(exchange.path)
       << "\n  present:  " << AbridgeLine(exchange.currentText) << "\n";
  Err(head.str());
  bool whole = false;
  for (;;) {
    if (whole) Err("  present:  " + ToUtf8(exchange.currentText) + "\n");
    Err("  proposed: " + (whole ? ToUtf8(proposed) : AbridgeLine(proposed)) + "\n");
    whole = false;
    std::string answer = Ask(
        "[r]eplace, [s]kip, [c]ancel all, [e]dit the proposed text, show the [w]hole lines; "
        "add ! (r! s! c!) not to be asked again: ");
    if (answer == "\x03") {  // Ctrl-C: like the close box, then the run is cancelled
      exchange.lastAnswer = ConfirmAnswer::Dismissed;
      return;
    }
    const bool never = answer.size() == 2 && answer[1] == '!';
    const char choice = answer.empty() ? 's' : answer[0];
    if (choice == 'w') {
      whole = true;
      continue;
    }
    if (choice == 'e') {
      if (!EditText(proposed)) Err("tarnwick: the editor did not finish; the text is unchanged\n");
      continue;
    }
    if (choice == 'r' || choice == 's' || choice == 'c') {
      exchange.lastAnswer = choice == 'r' ? ConfirmAnswer::Replace
                            : choice == 's' ? ConfirmAnswer::Skip
                                            : ConfirmAnswer::CancelAll;
      exchange.dontAskAgain = never;
      if (choice == 'r') exchange.editedText = proposed;
      return;
    }
    Err("  please answer r, s, c, e or w\n");
  }
}

BoxAnswer TerminalPlatform::ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                                    BoxStyle style) {
  ClearLine();
  const bool question = style == BoxStyle::Question;
  if (style == BoxStyle::Error) errorShown_ = true;
  if (question && owner == BoxOwner::Progress && job_ && job_->messageLog) {
    // The summary of a run with messages: they are always printed; the
    // question is whether to write them to the log file too.
    TextFile& log = *job_->messageLog;
    for (std::size_t i = 0; i < log.lineCount(); ++i) {
      std::u16string message = log.line(i).Text(*job_);
      while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) message.pop_back();
      if (!message.empty()) messages_.push_back(message);
    }
    const std::size_t cut = text.find(u'\n');
    Err(ToUtf8(caption) + ": " + ToUtf8(text.substr(0, cut)) + "\n");
    if (!interactive_ || !offerLog_) return BoxAnswer::No;
    std::string answer = Ask(ToUtf8(text.substr(cut + 1)) + " [y/N] ");
    logRequested_ = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    return logRequested_ ? BoxAnswer::Yes : BoxAnswer::No;
  }
  Err(ToUtf8(caption) + ": " + ToUtf8(text) + "\n");
  return UnseenAnswer(style);
}

}  // namespace tarnwick
