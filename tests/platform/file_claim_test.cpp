// Whether a file is held open elsewhere: the kernel's lease answer sees every
// holder, of any user, without reading the process table; where no lease can
// be taken, the process table is read, but not at every scan for a file that
// stays held and unchanged.
#include "platform/file_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {

constexpr uid_t kOtherUser = 4321, kThirdUser = 4322;

// A process that holds path as hold does, then waits to be killed; answers
// its pid once it holds.
pid_t Holder(const std::string &path, const std::function<bool(const std::string &)> &hold) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (!hold(path)) _exit(1);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!held && pid > 0) waitpid(pid, nullptr, 0);
  return held ? pid : -1;
}

void End(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool OpenFor(const std::string &path, int flags) { return open(path.c_str(), flags) >= 0; }

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(HeldFile, TheLeaseSeesEveryHolderWithoutReadingTheProcessTable) {
  testsupport::TempDir dir("claim");
  const std::string path = dir / "held.tga";
  WriteFile(path, "a dropped picture");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  struct Case {
    const char *what;
    std::function<bool(const std::string &)> hold;
    bool asRoot;
  } cases[] = {
      {"open for reading", [](const std::string &p) { return OpenFor(p, O_RDONLY); }, false},
      {"open for writing", [](const std::string &p) { return OpenFor(p, O_WRONLY | O_APPEND); }, false},
      {"an exclusive flock",
       [](const std::string &p) {
         const int fd = open(p.c_str(), O_RDONLY);
         return fd >= 0 && flock(fd, LOCK_EX) == 0;
       },
       false},
      // Opened, then the process becomes another user's, whose descriptors
      // the process table would not show this one unless it is the superuser.
      {"another user's process",
       [](const std::string &p) { return OpenFor(p, O_RDONLY) && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0; },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asRoot && geteuid() != 0) {
      std::printf("not the superuser: \"%s\" left out\n", c.what);
      continue;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::HeldFiles history;
    {
      platform::OpenFileSet set(&history);
      EXPECT_FALSE(set.InUse(fd)) << "nobody holds it yet";
    }
    const pid_t holder = Holder(path, c.hold);
    ASSERT_GT(holder, 0);
    {
      platform::OpenFileSet set(&history);
      EXPECT_TRUE(set.InUse(fd));
    }
    End(holder);
    {
      platform::OpenFileSet set(&history);
      EXPECT_FALSE(set.InUse(fd)) << "free again once the holder has ended";
    }
    EXPECT_EQ(history.Walks(), 0u) << "the owner's lease answered every time";
    close(fd);
  }
}

// The lease is refused while this process itself has the file open twice;
// that says nothing of others, and the file is free.
TEST(HeldFile, ThisProcessesOwnOtherDescriptorIsNoHolder) {
  testsupport::TempDir dir("claim");
  const std::string path = dir / "own.tga";
  WriteFile(path, "a dropped picture");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC), other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  platform::OpenFileSet set;
  EXPECT_FALSE(set.InUse(fd));
  const pid_t holder = Holder(path, [](const std::string &p) { return OpenFor(p, O_RDONLY); });
  ASSERT_GT(holder, 0);
  platform::OpenFileSet again;
  EXPECT_TRUE(again.InUse(fd));
  End(holder);
  close(fd), close(other);
}

// A queue that may take no lease on the file (neither its owner nor the
// superuser) reads the process table for a held file at growing intervals
// while it stays held and unchanged; a change looks again at once, and a
// file let go is free within the longest interval.
TEST(HeldFile, WithoutALeaseAHeldFileIsLookedForAtGrowingIntervals) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to become two other users";
  testsupport::TempDir dir("claim");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string path = dir / "held.tga";
  WriteFile(path, "a dropped picture");
  ASSERT_EQ(chown(path.c_str(), kThirdUser, kThirdUser), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t scanner = fork();
  ASSERT_GE(scanner, 0);
  if (scanner == 0) {
    // The queue and the dropper: one user, whose processes may read each
    // other's descriptors, and not the file's owner.
    close(out[0]);
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(4);
    prctl(PR_SET_DUMPABLE, 1);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) _exit(5);
    std::string report;
    auto say = [&](const std::string &line) { report += line + "\n"; };
    platform::HeldFiles history;
    auto scan = [&] {
      platform::OpenFileSet set(&history);
      return set.InUse(fd);
    };
    const pid_t holder = Holder(path, [](const std::string &p) { return OpenFor(p, O_RDONLY); });
    if (holder <= 0) _exit(6);
    bool allHeld = true;
    for (int i = 0; i < 40; ++i) allHeld = scan() && allHeld;
    say("held at every scan " + std::to_string(allHeld));
    say("walks in 40 scans " + std::to_string(history.Walks()));
    // A change of the file looks again at once.
    const unsigned before = history.Walks();
    { std::ofstream(path, std::ios::app) << "more"; }
    say("held after a change " + std::to_string(scan()));
    say("walks after a change " + std::to_string(history.Walks() - before));
    // Let go: free within the longest interval.
    for (int i = 0; i < 40; ++i) scan();
    End(holder);
    int scans = 1;
    while (scan() && scans <= int(platform::HeldFiles::kMaxSkipped) + 2) ++scans;
    say("scans until free " + std::to_string(scans));
    if (write(out[1], report.data(), report.size()) < 0) _exit(7);
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buf[1024];
  for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(got));
  close(out[0]);
  int status = 0;
  waitpid(scanner, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  auto value = [&](const std::string &key) {
    const size_t at = report.find(key + " ");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + key.size() + 1));
  };
  EXPECT_EQ(value("held at every scan"), 1) << report;
  // Looked at the 1st, 3rd, 6th, 11th, 20th and 37th scan: the table is
  // read, and far less than once a scan.
  EXPECT_GE(value("walks in 40 scans"), 1) << report;
  EXPECT_LE(value("walks in 40 scans"), 7) << report;
  EXPECT_EQ(value("held after a change"), 1) << report;
  EXPECT_EQ(value("walks after a change"), 1) << report;
  EXPECT_GE(value("scans until free"), 1) << report;
  EXPECT_LE(value("scans until free"), int(platform::HeldFiles::kMaxSkipped) + 1) << report;
}
