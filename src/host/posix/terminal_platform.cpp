// Terminal user interface of the command-line tool.
#include "host/posix/terminal_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "document/text_file.h"
#include "host/posix/display_width.h"
#include "host/posix/messages.h"
#include "platform/posix/file_io.h"
#include "platform/utf.h"

namespace tarnwick {
namespace {

void Err(const std::string& text) { (void)!::write(2, text.data(), text.size()); }

}  // namespace

namespace {

// A text's characters, each as UTF-8 (a surrogate pair is one character).
std::vector<std::string> CharactersOf(std::u16string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n =
        (i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ? 2 : 1;
    out.push_back(ToUtf8(text.substr(i, n)));
    i += n;
  }
  return out;
}

std::size_t WidthOf(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
  std::size_t width = 0;
  for (std::size_t i = from; i < to; ++i) width += DisplayWidth(chars[i]);
  return width;
}

// Characters from `from` on (or back from `to`) that fit `columns`.
std::size_t TakeForward(const std::vector<std::string>& chars, std::size_t from, std::size_t to, std::size_t columns) {
  std::size_t end = from, width = 0;
  while (end < to && width + DisplayWidth(chars[end]) <= columns) width += DisplayWidth(chars[end++]);
  return end;
}
std::size_t TakeBack(const std::vector<std::string>& chars, std::size_t from, std::size_t to, std::size_t columns) {
  std::size_t start = to, width = 0;
  while (start > from && width + DisplayWidth(chars[start - 1]) <= columns) width += DisplayWidth(chars[--start]);
  return start;
}

std::string Join(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += chars[i];
  return out;
}

constexpr char kCut[] = "\xE2\x80\xA6";  // "…"

}  // namespace

ChangedLine ShowChange(const std::vector<std::string>& chars, std::size_t from, std::size_t to, std::size_t columns,
                       const std::string& open, const std::string& close) {
  // The marks take no column when they are colours, two or three as text.
  const std::size_t marks = DisplayWidth(open) + DisplayWidth(close);
  const std::size_t n = chars.size();
  ChangedLine out;
  if (WidthOf(chars, 0, n) + marks <= columns) {
    out.text = Join(chars, 0, from) + open + Join(chars, from, to) + close + Join(chars, to, n);
    return out;
  }
  // Room for the change first, with a little context on either side; what
  // the change leaves goes to the context, the text before it first.
  const std::size_t room = columns > marks + 2 ? columns - marks - 2 : 1;
  const std::size_t context = std::min<std::size_t>(room / 4, 20);
  const std::size_t contextBefore = std::min(context, WidthOf(chars, 0, from));
  const std::size_t contextAfter = std::min(context, WidthOf(chars, to, n));
  std::string change;
  std::size_t changeWidth = WidthOf(chars, from, to);
  if (changeWidth + contextBefore + contextAfter <= room) {
    change = Join(chars, from, to);
  } else {
    const std::size_t half = (room - contextBefore - contextAfter - 1) / 2;
    const std::size_t headEnd = TakeForward(chars, from, to, half);
    const std::size_t tailStart = TakeBack(chars, headEnd, to, half);
    change = Join(chars, from, headEnd) + kCut + Join(chars, tailStart, to);
    changeWidth = WidthOf(chars, from, headEnd) + 1 + WidthOf(chars, tailStart, to);
    out.changeCut = true;
  }
  std::size_t left = room > changeWidth ? room - changeWidth : 0;
  const std::size_t before = TakeBack(chars, 0, from, left - std::min(left, contextAfter));
  left -= std::min(left, WidthOf(chars, before, from));
  const std::size_t after = TakeForward(chars, to, n, left);
  out.text = (before > 0 ? kCut : "") + Join(chars, before, from) + open + change + close + Join(chars, to, after) +
             (after < n ? kCut : "");
  return out;
}

std::pair<std::size_t, std::size_t> SharedEnds(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  return {prefix, suffix};
}

namespace {

// Standard output goes into a pipe: perhaps a pager's (`apply --dry-run |
// less -R`), which owns the screen that standard error shares with it.
bool OutputIsPiped() {
  struct stat st {};
  return fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

TerminalPlatform::TerminalPlatform(LongLinePolicy policy, bool interactive)
    : policy_(policy), interactive_(interactive), progressLine_(isatty(2) != 0 && !OutputIsPiped()) {}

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
  constexpr int kBarWidth = 20;
  const int filled = barUpper_ ? static_cast<int>(std::uint64_t{barPos_} * kBarWidth / barUpper_) : 0;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  const std::initializer_list<std::pair<std::string_view, std::string>> counts = {
      {"replaced", ToUtf8(counters_[0])},
      {"skipped", ToUtf8(counters_[2])},
      {"written", ToUtf8(counters_[1])},
      {"fileSkipped", ToUtf8(counters_[3])}};
  // A dry run writes nothing: it says what it would.
  const std::string counters =
      dryRun_ ? Tr("lines {replaced} replaced, {skipped} skipped  would write {written} files, {fileSkipped} skipped",
                   counts)
              : Tr("lines {replaced} replaced, {skipped} skipped  files {written} written, {fileSkipped} skipped",
                   counts);
  // One row, never more: a line as wide as the screen would wrap, and every
  // redraw would scroll a new row. The file's name gives way first (its end
  // is kept), then the bar, then the counters.
  const std::size_t width = TerminalColumns() - 1;
  std::string tail = "  " + counters + "  [" + bar + "]";
  if (DisplayWidth(tail) + 12 > width) tail = "  " + counters;
  const std::size_t tailWidth = DisplayWidth(tail);
  std::string line = tailWidth + 12 <= width ? FitTail(ToUtf8(file_), width - tailWidth) + tail
                                             : FitHead(counters, width);
  Err("\r\x1b[K" + line);
}

std::size_t TerminalPlatform::TerminalColumns() const {
  winsize size {};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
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
  Err("  " +
      (variable ? Tr("editing the proposed text with {editor} (${variable})", {{"editor", editor}, {"variable", variable}})
                : Tr("editing the proposed text with {editor} (neither $VISUAL nor $EDITOR is set)", {{"editor", editor}})) +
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
  // The lines asked about are thousands of characters long and differ in a
  // few: each is shown by the span that differs, marked, with a little of
  // what is around it, cut to the terminal's width; the whole of both (as a
  // diff, the span marked) on request.
  const char* term = std::getenv("TERM");
  const bool colour = isatty(2) && !(term && std::string(term) == "dumb");
  const std::string removedOpen = colour ? "\x1b[1;31m" : "[-", removedClose = colour ? "\x1b[m" : "-]";
  const std::string addedOpen = colour ? "\x1b[1;32m" : "{+", addedClose = colour ? "\x1b[m" : "+}";
  Err("\n" + ShownHeading(exchange.heading) + "\n  " + Tr("file:    ") + " " + ToUtf8(exchange.path) + "\n");
  bool whole = false;
  for (;;) {
    const std::vector<std::string> present = CharactersOf(exchange.currentText), next = CharactersOf(proposed);
    const auto [prefix, suffix] = SharedEnds(present, next);
    // After "  proposed: ", and on a screen of at least 40 columns.
    const std::size_t columns = std::max<std::size_t>(TerminalColumns(), 40) - 1 - 12;
    if (whole) {
      Err("  - " + ShowChange(present, prefix, present.size() - suffix, SIZE_MAX, removedOpen, removedClose).text +
          "\n  + " + ShowChange(next, prefix, next.size() - suffix, SIZE_MAX, addedOpen, addedClose).text + "\n");
    } else {
      Err("  " + Tr("present: ") + " " +
          ShowChange(present, prefix, present.size() - suffix, columns, removedOpen, removedClose).text + "\n  " +
          Tr("proposed:") + " " + ShowChange(next, prefix, next.size() - suffix, columns, addedOpen, addedClose).text +
          "\n");
    }
    whole = false;
    std::string answer = Ask(
        Tr("[r]eplace, [s]kip, [c]ancel all, [e]dit the proposed text, show the [w]hole lines; "
           "add ! (r! s! c!) not to be asked again: "));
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
      if (!EditText(proposed)) Err("tarnwick: " + Tr("the editor did not finish; the text is unchanged") + "\n");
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
    Err("  " + Tr("please answer r, s, c, e or w") + "\n");
  }
}

BoxAnswer TerminalPlatform::ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                                    BoxStyle style) {
  ClearLine();
  if (style == BoxStyle::Error) errorShown_ = true;
  if (owner == BoxOwner::Progress && style != BoxStyle::Error) {
    // The summary: the command line says it in its own last line, and asks
    // nothing (the log is written when --log names one). The messages are
    // taken here, before the job lets its log go.
    if (job_ && job_->messageLog) {
      TextFile& log = *job_->messageLog;
      for (std::size_t i = 0; i < log.lineCount(); i += 2) {
        RunMessage message{log.line(i).Text(*job_), {}};
        if (i + 1 < log.lineCount()) message.systemText = log.line(i + 1).Text(*job_);
        messages_.push_back(std::move(message));
      }
    }
    return BoxAnswer::No;
  }
  // A box's caption ("Tarnwick", or the conversion failure's) is said by
  // the program's name and the message itself.
  (void)caption;
  Err("tarnwick: " + ShownMessage(text) + "\n");
  return UnseenAnswer(style);
}

}  // namespace tarnwick
