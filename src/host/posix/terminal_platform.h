// The user interface of a run on a terminal: a progress line on stderr that
// redraws in place, boxes as lines on stderr, and the long-line question as
// a prompt on the terminal (or a fixed answer when there is none).
#pragma once

#include <string>
#include <vector>

#include "host/posix/messages.h"
#include "job/replace_job.h"
#include "platform/posix/posix_platform.h"

namespace tarnwick {

enum class LongLinePolicy { Ask, Replace, Skip };

// A line as the long-line question shows it (its characters, as UTF-8):
// the span [from, to) that differs from the other line between the marks,
// with what is around it, the whole cut to `columns` display columns ("…"
// where cut; a long span shows its start and its end).
struct ChangedLine {
  std::string text;
  bool changeCut = false;  // the span itself did not fit
};
ChangedLine ShowChange(const std::vector<std::string>& chars, std::size_t from, std::size_t to, std::size_t columns,
                       const std::string& open, const std::string& close);
// How many characters two lines share at their start and at their end
// (never overlapping).
std::pair<std::size_t, std::size_t> SharedEnds(const std::vector<std::string>& a, const std::vector<std::string>& b);

class TerminalPlatform : public PosixPlatform {
 public:
  TerminalPlatform(LongLinePolicy policy, bool interactive);
  void AttachJob(ReplaceJob* job) { job_ = job; }
  // A descriptor that becomes readable when Ctrl-C is pressed: a question
  // waiting for an answer gives up at once.
  void SetInterruptFd(int fd) { interruptFd_ = fd; }
  // A dry run: the progress line says what would be written.
  void SetDryRun(bool dryRun) { dryRun_ = dryRun; }

  void ShowFileInHand(std::u16string_view name) override;
  void ShowCounter(Counter counter, std::uint32_t value) override;
  void SetProgressRange(std::uint32_t upper) override;
  void StepProgress() override;
  void SetProgressPosition(std::uint32_t position) override;
  void CloseProgress() override;
  BoxAnswer ShowBox(BoxOwner owner, std::u16string_view text, std::u16string_view caption,
                    BoxStyle style) override;
  void Confirm(ConfirmExchange& exchange) override;

  // An error box was shown (a log file that could not be written).
  bool errorShown() const { return errorShown_; }
  // The messages of the run, as its message log held them at the end.
  const std::vector<RunMessage>& messages() const { return messages_; }

 private:
  void Redraw(bool force);
  std::size_t TerminalColumns() const;
  void ClearLine();
  std::string Ask(const std::string& prompt);
  bool EditText(std::u16string& text);

  LongLinePolicy policy_;
  bool interactive_;   // a terminal to ask on
  bool progressLine_;  // stderr is a terminal, stdout no pipe
  bool dryRun_ = false;
  ReplaceJob* job_ = nullptr;
  int interruptFd_ = -1;
  std::u16string file_;
  std::u16string counters_[4] = {u"0", u"0", u"0", u"0"};
  std::uint32_t barUpper_ = 0, barPos_ = 0;
  std::uint32_t lastDraw_ = 0;
  bool drawn_ = false;
  std::vector<RunMessage> messages_;
  bool errorShown_ = false;
};

}  // namespace tarnwick
