// Where the command line finds the charset a user wrote down for a file: the
// -E/--encoding options, git's working-tree-encoding (and gitk's encoding)
// attribute inside a work tree, and an .editorconfig charset, in that order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect/kind_hint.h"

namespace tarnwick {

class CharsetHints : public HintSource {
 public:
  CharsetHints();
  ~CharsetHints() override;
  CharsetHints(const CharsetHints&) = delete;
  CharsetHints& operator=(const CharsetHints&) = delete;

  // One -E/--encoding value: NAME for every file, or GLOB=NAME for the files
  // GLOB matches (a GLOB without "/" matches the file's name, one with "/"
  // its path from the current folder). False with `problem` set for a name
  // not taken; a later option that matches a file wins over an earlier one.
  bool AddOption(const std::string& value, std::string& problem);
  // Say on standard error why a hint was not taken.
  void SetVerbose(bool verbose) { verbose_ = verbose; }
  // Off: only the options count (no git attributes, no .editorconfig).
  void ReadFiles(bool read) { readFiles_ = read; }

  std::optional<KindHint> HintFor(std::u16string_view path) const override;
  std::optional<KindHint> HintFor(const std::string& path) const;
  void PassedOver(std::u16string_view path, const KindHint& hint, HintVerdict why) const override;

 private:
  struct Option {
    std::string glob;  // empty: every file
    HintedCharset charset;
    std::string origin;
  };
  std::optional<KindHint> FromOptions(const std::string& path) const;
  void Note(const std::string& path, const std::string& text) const;

  std::vector<Option> options_;
  bool verbose_ = false;
  bool readFiles_ = true;
  struct Files;  // the git repositories and .editorconfig files met, under a lock
  std::unique_ptr<Files> files_;
};

}  // namespace tarnwick
