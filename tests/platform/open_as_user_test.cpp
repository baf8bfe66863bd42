// Opening a file as another user: the system answers what they may read
// (groups, ACLs, every folder's search right), and nothing but a regular
// file is opened, never through a link at its last name.
#include "platform/open_as_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A dropper with no entry in the user database: user 4321, groups 4321 and 4322.
const platform::UserCredentials kDropper{4321, 4321, {4321, 4322}};

// True when the entry was set; false when the file system takes no ACL
// (said); a failure of the test otherwise.
bool SetAcl(const std::string &entry, const std::string &path) {
  std::string why;
  const testsupport::AclSet set = testsupport::SetFacl(entry, path, &why);
  if (set == testsupport::AclSet::kFailed) ADD_FAILURE() << "setfacl " << entry << " " << path << ": " << why;
  return set == testsupport::AclSet::kSet;
}

}  // namespace

TEST(OpenAsUser, TheSystemSaysWhatTheUserMayRead) {
  if (!platform::MayOpenAsUser(kDropper.uid)) GTEST_SKIP() << "this process may not take another user's credentials";
  testsupport::TempDir dir("asuser");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  auto file = [&](const std::string &name, mode_t mode, gid_t gid = 0) {
    const std::string path = testsupport::WriteFile(dir / name, "picture " + name);
    EXPECT_EQ(chown(path.c_str(), 0, gid), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  auto folder = [&](const std::string &name, mode_t mode) {
    fs::create_directories(dir / name);
    EXPECT_EQ(chmod((dir / name).c_str(), mode), 0);
  };
  folder("open", 0755);
  folder("locked", 0700);
  file("open/all.tga", 0644);
  file("open/private.tga", 0600);
  file("open/group.tga", 0640, 4322);
  file("open/othergroup.tga", 0640, 4323);
  file("locked/there.tga", 0644);
  mkfifo((dir / "open/pipe").c_str(), 0666);
  fs::create_symlink(dir / "open/all.tga", dir / "open/link.tga");
  // ACLs: a file its mode lets all read but that denies the dropper, one its
  // mode keeps private that grants them, a private folder they may pass.
  bool acl = true;
  file("open/denied.tga", 0644);
  file("open/granted.tga", 0600);
  folder("passable", 0700);
  file("passable/in.tga", 0644);
  acl = SetAcl("u:4321:---", dir / "open/denied.tga") && SetAcl("u:4321:r", dir / "open/granted.tga") &&
        SetAcl("u:4321:x", dir / "passable");
  if (!acl) std::printf("the file system takes no ACL here: the ACL cases are left out\n");
  struct Case {
    const char *what;
    const char *name;
    int error;  // 0: opened
    bool needsAcl = false;
  } cases[] = {
      {"a picture all may read", "open/all.tga", 0},
      {"another user's private picture", "open/private.tga", EACCES},
      {"a picture one of the dropper's groups may read", "open/group.tga", 0},
      {"a picture of a group the dropper is not in", "open/othergroup.tga", EACCES},
      {"a picture in a folder the dropper may not search", "locked/there.tga", EACCES},
      {"a missing name in a folder the dropper may not search: the same answer", "locked/missing.tga", EACCES},
      {"a missing name where the dropper may look", "open/missing.tga", ENOENT},
      {"a pipe, never opened (nothing blocks)", "open/pipe", EINVAL},
      {"a link at the last name", "open/link.tga", ELOOP},
      {"a folder", "open", EINVAL},
      {"all may read it by its mode, its ACL denies the dropper", "open/denied.tga", EACCES, true},
      {"private by its mode, its ACL grants the dropper", "open/granted.tga", 0, true},
      {"in a private folder whose ACL lets the dropper through", "passable/in.tga", 0, true},
  };
  for (const Case &c : cases) {
    if (c.needsAcl && !acl) continue;
    errno = 0;
    const int fd = platform::OpenAsUser(kDropper, AT_FDCWD, dir / c.name);
    const int error = fd < 0 ? errno : 0;
    EXPECT_EQ(error, c.error) << c.what << ": " << std::strerror(error);
    if (fd >= 0) {
      char buf[64] = {};
      EXPECT_GT(read(fd, buf, sizeof buf - 1), 0) << c.what;
      EXPECT_EQ(std::string(buf), std::string("picture ") + c.name) << c.what;
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.what;
      close(fd);
    }
  }
  // Relative to a folder's descriptor, as the drop box is scanned.
  const int open = ::open((dir / "open").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(open, 0);
  const int fd = platform::OpenAsUser(kDropper, open, "group.tga");
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) close(fd);
  close(open);
}

// A process that may not take other users' credentials opens nothing as
// another user, whatever the modes say; its own user's files it opens.
TEST(OpenAsUser, AProcessWithoutTheRightOpensNothingAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to become an ordinary user";
  testsupport::TempDir dir("asuser-plain");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string all = testsupport::WriteFile(dir / "all.tga", "for all");
  ASSERT_EQ(chmod(all.c_str(), 0644), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(4321) != 0 || setuid(4321) != 0) _exit(4);
    if (platform::MayOpenAsUser(4322)) _exit(5);
    const int other = platform::OpenAsUser({4322, 4322, {4322}}, AT_FDCWD, all);
    if (other >= 0 || errno != EPERM) _exit(6);
    const int own = platform::OpenAsUser({4321, 4321, {4321}}, AT_FDCWD, all);
    _exit(own >= 0 ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
