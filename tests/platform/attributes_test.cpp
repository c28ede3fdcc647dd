// A save keeps everything the file had: owner and group, every mode bit (the
// set-id bits too), extended attributes, the access list with a mask wider
// than its group entry, and file capabilities. Where the new file cannot be
// given them, the original is rewritten in place and keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "job/final_report.h"
#include "job/job_loop.h"
#include "support/job_fixture.h"

namespace tarnwick::testing {
namespace {

std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  const ssize_t n = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; n > 0 && at < n;) {
    const std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t v = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (v >= 0) out[name] = std::string(value, static_cast<std::size_t>(v));
  }
  return out;
}

// An access list in the kernel's form: user::rwx user:65534:rw- group::r--
// mask::rwx other::r--.
std::string AccessList() {
  auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(e.data(), &tag, 2);
    std::memcpy(e.data() + 2, &perm, 2);
    std::memcpy(e.data() + 4, &id, 4);
    return e;
  };
  const std::uint32_t version = 2, none = 0xFFFFFFFFu;
  std::string acl(4, '\0');
  std::memcpy(acl.data(), &version, 4);
  return acl + entry(0x01, 7, none) + entry(0x02, 6, 65534) + entry(0x04, 4, none) + entry(0x10, 7, none) +
         entry(0x20, 4, none);
}

class AttributesTest : public JobTest {};

TEST_F(AttributesTest, ASaveKeepsOwnerModeAndEveryAttribute) {
  const std::string path = dir / "a.sh";
  WriteBytes(path, "one\ntwo\n");
  WriteBytes(dir / "next.txt", "n\n");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(path.c_str(), root ? 06775 : 0664), 0);
  if (setxattr(path.c_str(), "user.origin", "kept", 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const std::string acl = AccessList();
  const bool withAcl = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // cap_net_bind_service=ep, as setcap writes it (version 2).
  const std::string caps("\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
  const bool withCaps = root && setxattr(path.c_str(), "security.capability", caps.data(), caps.size(), 0) == 0;
  RecordProperty("access list", withAcl ? "yes" : "no");
  RecordProperty("capabilities", withCaps ? "yes" : "no");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const std::map<std::string, std::string> attributes = Attributes(path);

  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "with its batch" : "at once");
    platform.SetDeferredSaves(deferred);
    // Saved when the results move on to the next file.
    RunReplaceLoop(job, deferred ? u"a.sh(1): ONE\nnext.txt(1): x\n" : u"a.sh(2): TWO\nnext.txt(1): x\n");
    if (deferred) platform.CompleteSaves();
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Attributes(path), attributes) << (withAcl ? "with" : "without") << " an access list, "
                                            << (withCaps ? "with" : "without") << " capabilities";
  }
  EXPECT_EQ(ReadBytes(path), "ONE\nTWO\n");
  EXPECT_EQ(ListDir(dir.path()), "a.sh next.txt");
}

#if defined(TARNWICK_CLI)
// Another user edits a file of a shared group that they may write but not
// own (root:65534, group-writable): the new file could not be given its
// owner, so the original is rewritten in place and stays root's.
TEST(AttributesCli, AFileTheUserCannotGiveItsOwnerIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir / "shared.txt";
  WriteBytes(path, "one\ntwo\n");
  ASSERT_EQ(chown(path.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  WriteBytes(dir / "results", "shared.txt:2:TWO\n");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(126);
    execl(TARNWICK_CLI, TARNWICK_CLI, "apply", "--no-journal", "--format=colon", "results", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
    GTEST_SKIP() << "the tool cannot be run as another user from where it was built";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(ReadBytes(path), "one\nTWO\n");
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(ListDir(dir.path()), "results shared.txt");
}
#endif

}  // namespace
}  // namespace tarnwick::testing
