// Every run of the tool a test starts keeps its undo journal (by default
// under $XDG_STATE_HOME) in a directory of the test binary's own, never in
// the home of whoever runs the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::testing {
namespace {

class JournalHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-state-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

[[maybe_unused]] ::testing::Environment* const kJournalHome =
    ::testing::AddGlobalTestEnvironment(new JournalHome);

}  // namespace
}  // namespace tarnwick::testing
