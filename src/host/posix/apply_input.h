// What `tarnwick apply` reads and writes around the run: the results of any
// grep tool read into records, the results as they were searched, the dry
// run's diffs and the file of rejects. `tarnwick edit` runs the same apply.
#pragma once

#include <functional>
#include <iosfwd>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/command_line.h"
#include "host/posix/terminal_platform.h"
#include "host/posix/undo_command.h"
#include "results/result_formats.h"
#include "results/result_plan.h"

namespace tarnwick {

class TextFile;
class DocumentReporter;

struct ApplyRequest {
  std::string input = "-";  // the results' file, "-" for standard input
  std::string base;         // empty: the current directory
  std::string logFile;      // --log: where the run's messages go, or empty
  // --log-format: the messages as shown, in UTF-8 (text), or the plug-in's
  // log file byte for byte (UTF-16LE, its Japanese texts).
  enum class LogFormat { Text, Plugin } logFormat = LogFormat::Text;
  LongLinePolicy policy = LongLinePolicy::Ask;
  bool policyGiven = false;
  FormatChoice format = FormatChoice::Auto;
  std::string original;     // the results as searched, or empty
  std::string rejects;      // where the lines not replaced go, or empty
  bool dryRun = false;
  std::string color = "auto";
  bool lossy = false;          // texts with ? or U+FFFD for the line's characters are meant  // the dry run's diffs: auto, always or never
  bool verbose = false;
  // Where the run is recorded for `tarnwick undo` (a dry run records none).
  JournalOption journal;
  // The kind of each file as the search decided it (tarnwick edit).
  const SearchedKinds* searchedKinds = nullptr;
  // The -E/--encoding values, as given.
  std::vector<std::string> encodings;
};

// The whole run, as `tarnwick apply` does it with these options.
ExitStatus ApplyResults(ApplyRequest& request);

class CharsetHints;
// The run on results already read (`tarnwick replace` makes its own):
// `plan` gives the lines to replace, on the worker, once the job is set up;
// the records of `read` are what the rejects file is written from.
ExitStatus RunResults(ApplyRequest& request, CharsetHints& hints, const ResultsRead& read,
                      const std::function<std::vector<PlannedLine>(ReplaceJob&)>& plan);

// Whether a path as the results write it names a regular file, relative
// paths taken from `base`.
PathExists ExistingFileUnder(const std::string& base);
// Paths written with "\\" (a Windows grep's) that name no file as written
// but do with "/" for each "\\" take that spelling.
void ResolveBackslashPaths(const std::string& base, ResultsRead& read);

// Results a Windows editor saved as "Unicode" (UTF-16 with its byte-order
// mark), as UTF-8; false when they are not.
bool Utf16WithMarkAsUtf8(std::string_view bytes, std::string& out);

// Results read for a run; false after saying why on standard error
// (results that are no text, a format auto cannot tell). `name` is the
// input's name for messages ("-" for standard input). The messages go to
// `err`.
bool ReadResultsInput(std::string_view bytes, const std::string& name, FormatChoice choice,
                      const PathExists& exists, bool verbose, ResultsRead& out, std::ostream& err = std::cerr);

// A dry run's stand-in for saving: the document's diff against its file as
// read, paths shown relative to `base`.
void ShowDryRunDiff(TextFile& doc, DocumentReporter& reporter, const std::u16string& base, bool colour,
                    std::ostream& out);

// Every record not replaced (refused, failed, not reached), as it was read.
std::string RejectedRecords(const ResultsRead& read, const PlannedRun& run);

}  // namespace tarnwick
