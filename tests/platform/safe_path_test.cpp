// The walk to a folder that others may steer: a link on the way is followed
// only where nobody but the superuser or this process's user could have put
// it, and the folder itself is never a link.
#include "platform/safe_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds a small folder tree for each case, opens a path in it with platform::OpenFolderSafely and
// checks the outcome. A case with no refusal must yield a descriptor of the same folder that a
// plain stat of the path finds; the others must fail with the given words in the message. Cases
// are rows of a table whose make function lays out the tree below a fresh folder. Rows that hand
// files to another user need the superuser and are left out with a note otherwise.
constexpr uid_t kOther = 4321;  // another user; no entry in the user database needed

}  // namespace

TEST(SafePath, FollowsOnlyLinksNobodyElseCouldHavePut) {
  testsupport::TempDir dir("safe");
  // The folder above all cases gets its mode outright, since chmod ignores the umask. Were it
  // writable by others, a case could be refused for its surroundings and not for what it sets up.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  const std::string target = dir / "target";
  fs::create_directories(target);
  struct Case {
    const char *what;
    std::function<void(const std::string &at)> make;  // makes what lies at "at/way" (and below)
    const char *reached;                              // the path walked, below at
    // Also picks the branch below: only a part of the message, so the rest of the wording may
    // change freely.
    const char *refusal;                              // nullptr: reached, the target folder
    bool needsRoot = false;
  } cases[] = {
      {"a plain folder", [&](const std::string &at) { fs::create_directories(at + "/way/box"); }, "way/box", nullptr},
      {"the folder itself a link, even the operator's",
       [&](const std::string &at) {
         fs::create_directories(at + "/way");
         // The target is a good folder of this process's user, so only the link in last place can
         // cause the refusal.
         fs::create_directory_symlink(target, at + "/way/box");
       },
       "way/box", "is a symbolic link"},
      {"the operator's link in the operator's folder",
       [&](const std::string &at) {
         fs::create_directories(at + "/real/box");
         // The link stands in the middle of the path; box, the last part, is a real folder behind
         // it.
         fs::create_directory_symlink(at + "/real", at + "/way");
       },
       "way/box", nullptr},
      {"a relative link with .. on the way",
       [&](const std::string &at) {
         fs::create_directories(at + "/real/box");
         fs::create_directories(at + "/up");
         // A relative link counts from the folder that holds it: from at/up, ../real leads to
         // at/real, so up/way/box ends at real/box.
         fs::create_directory_symlink("../real", at + "/up/way");
       },
       "up/way/box", nullptr},
      {"a link in a folder its group may write",
       [&](const std::string &at) {
         fs::create_directories(at + "/shared");
         fs::create_directories(at + "/real/box");
         fs::create_directory_symlink(at + "/real", at + "/shared/way");
         // Set by chmod because a umask such as 022 would take the group's write bit from a folder
         // as it is created.
         chmod((at + "/shared").c_str(), 0775);
       },
       "shared/way/box", "lies in a folder another user may write"},
      {"the operator's link in a sticky folder anybody may write (as /tmp)",
       [&](const std::string &at) {
         fs::create_directories(at + "/tmp");
         fs::create_directories(at + "/real/box");
         fs::create_directory_symlink(at + "/real", at + "/tmp/way");
         // The sticky bit keeps others from replacing this link, yet the walk must still refuse it
         // just as in the group's folder.
         chmod((at + "/tmp").c_str(), 01777);
       },
       "tmp/way/box", "lies in a folder another user may write"},
      {"another user's link in the operator's folder",
       [&](const std::string &at) {
         fs::create_directories(at + "/real/box");
         fs::create_directory_symlink(at + "/real", at + "/way");
         // lchown changes the link itself; chown would follow it and give away at/real instead.
         if (lchown((at + "/way").c_str(), kOther, kOther) != 0) ADD_FAILURE() << "lchown";
       },
       "way/box", "belongs to another user", true},
      {"a dropper's home, its drop box swapped for a link to the operator's folder",
       [&](const std::string &at) {
         fs::create_directories(at + "/home");
         fs::create_directory_symlink(target, at + "/home/box");
         if (lchown((at + "/home/box").c_str(), kOther, kOther) != 0 || chown((at + "/home").c_str(), kOther, kOther))
           ADD_FAILURE() << "chown";
       },
       "home/box", "is a symbolic link", true},
      {"the operator's link in another user's folder",
       [&](const std::string &at) {
         fs::create_directories(at + "/home");
         fs::create_directories(at + "/real/box");
         fs::create_directory_symlink(at + "/real", at + "/home/way");
         // Only the folder changes hands. The link still belongs to the superuser, so the folder's
         // owner is the one reason left to refuse.
         if (chown((at + "/home").c_str(), kOther, kOther) != 0) ADD_FAILURE() << "chown";
       },
       "home/way/box", "lies in a folder another user may write", true},
      {"a file in place of the folder", [&](const std::string &at) { testsupport::WriteFile(at + "/way", "a file"); },
       "way", "is not a folder"},
      {"nothing there", [&](const std::string &at) { fs::create_directories(at + "/way"); }, "way/box",
       "No such file or directory"},
  };
  int n = 0;
  for (const Case &c : cases) {
    if (c.needsRoot && !root) {
      std::printf("not the superuser: \"%s\" left out\n", c.what);
      continue;
    }
    // A folder for each case that runs keeps the trees apart: case0, case1 and so on, with no
    // number used up by a case left out.
    const std::string at = dir / ("case" + std::to_string(n++));
    fs::create_directories(at);
    c.make(at);
    std::string why;
    const int fd = platform::OpenFolderSafely(at + "/" + c.reached, &why);
    if (!c.refusal) {
      EXPECT_GE(fd, 0) << c.what << ": " << why;
      struct stat got, want;
      // Compares device and inode, not names, because a link on the way gives the folder a second
      // path. The test of fd comes first, so fstat is not called with a failed descriptor.
      EXPECT_TRUE(fd >= 0 && fstat(fd, &got) == 0 && stat((at + "/" + c.reached).c_str(), &want) == 0 &&
                  got.st_ino == want.st_ino && got.st_dev == want.st_dev)
          << c.what;
    } else {
      EXPECT_LT(fd, 0) << c.what;
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
    // Also closes a descriptor that a case expecting refusal got against expectation.
    if (fd >= 0) close(fd);
  }
}
