// Abort control, cleanup list, fatal-error unwinding, host binding and trace
// printers, exercised on the engine's internals.
#include "core/host_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/arena.h"
#include "core/debug_console.h"
#include "core/file_table.h"
#include "core/job/exports.h"
#include "platform/module.h"
#include "support/test_host.h"

namespace {

struct RecNode : CleanupNodeT {
  int id = 0;
};

std::vector<std::pair<int, int>> handled;  // (node id, code)

void Record(CleanupNodeT *n, int code) { handled.emplace_back(static_cast<RecNode *>(n)->id, code); }

uint32_t testTick = 5000;

class HostInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    handled.clear();
    CleanupList(kCleanupClear, nullptr);
    AbortState.store(kAbortRunning);
    StopRaised = 0;
    Deadline = 0;
    PendingTimeout.store(0);
    LegacyHostProc = nullptr;
    HostModule = nullptr;
    __atomic_store_n(&testTick, 5000u, __ATOMIC_RELAXED);
    lpBIOSTick = &testTick;
    LastPollTick = 0;
  }
  void TearDown() override {
    CleanupList(kCleanupClear, nullptr);
    AbortState.store(0);
    lpBIOSTick = nullptr;
    LegacyHostProc = nullptr;
    HostModule = nullptr;
  }
};

TEST_F(HostInterface, CleanupListOperations) {
  RecNode a, b, c;
  a.id = 1, b.id = 2, c.id = 3;
  a.handler = b.handler = c.handler = Record;
  RecNode noHandler;
  EXPECT_EQ(CleanupList(kCleanupPush, nullptr), 0);
  EXPECT_EQ(CleanupList(kCleanupPush, &noHandler), 0);
  EXPECT_EQ(CleanupList(kCleanupPush, &a), 1);
  EXPECT_EQ(CleanupList(kCleanupPush, &a), 0);  // already listed: nothing changes
  EXPECT_EQ(CleanupList(kCleanupPush, &b), 1);
  EXPECT_EQ(CleanupList(kCleanupPush, &c), 1);
  EXPECT_EQ(CleanupList(kCleanupRemove, &b), 1);
  EXPECT_EQ(CleanupList(kCleanupRemove, &b), 0);
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(CleanupList(kCleanupRemoveCall, &a), 1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], std::make_pair(1, 0));
  EXPECT_EQ(CleanupList(kCleanupRemoveCall, &a), 0);
  EXPECT_EQ(CleanupList(7, &c), 0);
  EXPECT_EQ(CleanupList(kCleanupClear, nullptr), 1);
  EXPECT_EQ(CleanupList(kCleanupClear, nullptr), 0);
  EXPECT_EQ(CleanupList(kCleanupRunAll, 5), 1);  // empty list: still 1
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(HostInterface, EngineRaiseRunsNewestFirstAndReturnsCode) {
  RecNode n[3];
  for (int i = 0; i < 3; ++i) {
    n[i].id = i + 1;
    n[i].handler = Record;
    CleanupList(kCleanupPush, &n[i]);
  }
  int r = ErrorFrame([] {
    EngineRaise(0x8006, "boom");
    return 0;
  });
  EXPECT_EQ(r, 0x8006);
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[0], std::make_pair(3, 0x8006));
  EXPECT_EQ(handled[1], std::make_pair(2, 0x8006));
  EXPECT_EQ(handled[2], std::make_pair(1, 0x8006));
  EXPECT_FALSE(CleanupRunning());
}

// A handler that raises a further fatal error with the returning variant gets
// control back; one that raises with EngineRaise ends there.  Either way the
// run goes on with the next node and the first code is the export's.
TEST_F(HostInterface, FatalErrorInsideCleanupReturnsToHandler) {
  static std::vector<int> after;
  after.clear();
  RecNode first, second;
  first.id = 1;
  first.handler = Record;
  second.id = 2;
  second.handler = [](CleanupNodeT *n, int code) {
    Record(n, code);
    EXPECT_EQ(CleanupList(kCleanupRunAll, 1), 0);  // a run is in progress
    EngineRaiseOrReturn(13);
    after.push_back(1);
    InternalError(4);
    after.push_back(2);
  };
  CleanupList(kCleanupPush, &first);
  CleanupList(kCleanupPush, &second);
  int r = ErrorFrame([] {
    InternalError(9);
    return 0;
  });
  EXPECT_EQ(r, 7009);
  EXPECT_EQ(after, (std::vector<int>{1}));
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1], std::make_pair(1, 7009));
}

// A stop set from another thread during a long loop of poll points ends the
// job with 99; each handler is called once, newest first, and later checks
// inside the handlers answer 1 without unwinding again.
TEST_F(HostInterface, StopFromAnotherThreadDuringPollLoop) {
  static std::vector<int> checks;
  checks.clear();
  RecNode n[3];
  for (int i = 0; i < 3; ++i) {
    n[i].id = i + 1;
    n[i].handler = [](CleanupNodeT *node, int code) {
      Record(node, code);
      checks.push_back(CheckAbort(1));
    };
  }
  std::atomic<bool> looping{false};
  std::thread other([&] {
    while (!looping.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Crvd32_SetAbortState(kAbortStop);
  });
  std::thread ticker([&] {
    for (int i = 0; i < 400 && AbortState.load() != 0; ++i) {
      __atomic_fetch_add(&testTick, 1u, __ATOMIC_RELAXED);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  long polls = 0;
  int r = ErrorFrame([&] {
    for (auto &node : n) CleanupList(kCleanupPush, &node);
    looping.store(true);
    for (;;) {
      PollPoint();
      ++polls;
    }
    return 0;
  });
  AbortState.store(0);
  other.join();
  ticker.join();
  EXPECT_EQ(r, 99);
  EXPECT_GT(polls, 0);
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[0], std::make_pair(3, 99));
  EXPECT_EQ(handled[1], std::make_pair(2, 99));
  EXPECT_EQ(handled[2], std::make_pair(1, 99));
  EXPECT_EQ(checks, (std::vector<int>{1, 1, 1}));
}

// Abort-now inside a handler: the rest of the list is dropped, the list is
// left empty, and the export returns 99.
TEST_F(HostInterface, AbortNowInsideHandlerLeavesListEmpty) {
  RecNode first, waiting, last;
  first.id = 1;
  first.handler = Record;
  last.id = 3;
  last.handler = Record;
  waiting.id = 2;
  waiting.handler = [](CleanupNodeT *node, int code) {
    Record(node, code);
    AbortState.store(kAbortNow);
    for (;;) PollPoint();  // a handler waiting for a device
  };
  // Force every poll point to check: the tick runs backwards.
  int r = ErrorFrame([&] {
    CleanupList(kCleanupPush, &first);
    CleanupList(kCleanupPush, &waiting);
    CleanupList(kCleanupPush, &last);
    LastPollTick = 0xFFFFFFF0u;
    EngineRaise(0x8005);
    return 0;
  });
  EXPECT_EQ(r, 99);
  EXPECT_FALSE(CleanupRunning());
  EXPECT_EQ(CleanupList(kCleanupClear, nullptr), 0);  // list empty
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0], std::make_pair(3, 0x8005));
  EXPECT_EQ(handled[1], std::make_pair(2, 0x8005));
}

// A run of jobs cut short by abort-now must not leave files or the arena
// behind: the next job starts clean.
TEST_F(HostInterface, AbortedJobsReleaseFilesAndArena) {
  testsupport::TempDir dir;
  std::string path = dir.File("input");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("data", f);
  fclose(f);
  static CleanupNodeT closer, hang;
  static FileId ids[2];
  for (int job = 0; job < 25; ++job) {
    AbortState.store(kAbortRunning);
    int r = ErrorFrame([&] {
      RIPSpaceInit(-64);
      ids[0] = FileOpen(path.c_str(), 0, 0);
      ids[1] = FileOpen(path.c_str(), 0, 0);
      closer.handler = [](CleanupNodeT *, int) {
        FileClose(ids[0], 29);
        FileClose(ids[1], 29);
      };
      hang.handler = [](CleanupNodeT *, int) {
        AbortState.store(kAbortNow);
        CheckAbort(0);
      };
      CleanupList(kCleanupPush, &closer);
      CleanupList(kCleanupPush, &hang);
      EngineRaise(0x8006);
      return 0;
    });
    ASSERT_EQ(r, 99) << "job " << job;
    ASSERT_EQ(FileOpenCount(), 0) << "job " << job;
    ASSERT_EQ(RIPSpaceBase, nullptr);
  }
}

TEST_F(HostInterface, AbortStatesAndRaise) {
  // State 1 clears the stop-raised flag and answers 0.
  StopRaised = 1;
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 0);
  EXPECT_EQ(StopRaised, 0);
  // State 2 with raise 0 only answers 1.
  AbortState.store(kAbortStop);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(0); }), 1);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 99);
  // Once raised, later checks answer 1 and do not unwind again.
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 1);
  // Abort-now unwinds whatever raise says.
  AbortState.store(kAbortNow);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(0) + 1000; }), 99);
  // Unknown states do not stop.
  AbortState.store(7);
  StopRaised = 0;
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 0);
}

TEST_F(HostInterface, PollPointChecksOnlyAfterTicksOrWrap) {
  AbortState.store(kAbortStop);
  LastPollTick = 5000;
  // Within PollTicks of the last legacy poll: no check.
  EXPECT_EQ(ErrorFrame([] {
              PollPoint();
              __atomic_store_n(&testTick, 5002u, __ATOMIC_RELAXED);
              PollPoint();
              return 0;
            }),
            0);
  __atomic_store_n(&testTick, 5003u, __ATOMIC_RELAXED);
  EXPECT_EQ(ErrorFrame([] {
              PollPoint();
              return 0;
            }),
            99);
  // A counter reset below the last poll tick checks at once.
  StopRaised = 0;
  __atomic_store_n(&testTick, 10u, __ATOMIC_RELAXED);
  EXPECT_EQ(ErrorFrame([] {
              PollPoint();
              return 0;
            }),
            99);
  // Without a stored counter the engine's own never advances.
  StopRaised = 0;
  lpBIOSTick = nullptr;
  LastPollTick = 0;
  EXPECT_EQ(ErrorFrame([] {
              PollPoint();
              return 0;
            }),
            0);
}

TEST_F(HostInterface, DeadlineStopsOnlyOnceDue) {
  PendingTimeout.store(90);
  TimedOpBegin();
  EXPECT_EQ(PendingTimeout.load(), 0);
  EXPECT_EQ(Deadline, 5090u);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 0);
  __atomic_store_n(&testTick, 5090u, __ATOMIC_RELAXED);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 99);
  TimedOpEnd();
  EXPECT_EQ(Deadline, 0u);
  TimedOpBegin();  // nothing pending: no deadline
  EXPECT_EQ(Deadline, 0u);
}

// The time-out is consumed only by the next diagnostic call.
TEST_F(HostInterface, TimeoutConsumedOnlyByGetCorvadCapa) {
  Crvd32_SetTimeout(90);
  testsupport::ArgVector none({});
  Crvd32_multmain(nullptr, none.argc(), none.argv());
  EXPECT_EQ(PendingTimeout.load(), 90);
  Crvd32_multrot(nullptr, none.argc(), none.argv());
  EXPECT_EQ(PendingTimeout.load(), 90);
  Crvd32_makeheader(nullptr, 0, none.argc(), none.argv());
  EXPECT_EQ(PendingTimeout.load(), 90);
  testsupport::ArgVector diag({"0", "2", "0", "888"});  // next result character: no device
  Crvd32_getCorvadCapa(nullptr, diag.argc(), diag.argv());
  EXPECT_EQ(PendingTimeout.load(), 0);
  EXPECT_EQ(Deadline, 0u);  // cleared again after the call, also after an unwinding
}

TEST_F(HostInterface, LegacyHostProcedureThroughModule) {
  std::string path = std::string(ENGINE_TEST_MODULE_DIR) + "/legacy_host.so";
  void *mod = platform::ModuleOpen(path);
  ASSERT_NE(mod, nullptr) << platform::ModuleError();
  auto set = reinterpret_cast<void (*)(int, int)>(platform::ModuleSymbol(mod, "LegacyHostSet"));
  auto get = reinterpret_cast<int (*)(int)>(platform::ModuleSymbol(mod, "LegacyHostGet"));
  ASSERT_TRUE(set && get);
  BindHost(mod);
  ASSERT_NE(LegacyHostProc, nullptr);
  set(0, 1);
  EXPECT_EQ(ReportStatus(11, 42), 0);
  EXPECT_EQ(get(1), 1601);
  EXPECT_EQ(get(2), 11);
  EXPECT_EQ(get(3), 42);
  EXPECT_EQ(ReportProgress(1, 3, 2), 1);
  EXPECT_EQ(get(1), 1602);
  EXPECT_EQ(get(4), 2);

  // Legacy polling (state 0): the host's word is the answer, and the tick
  // of the poll is recorded.
  AbortState.store(kAbortLegacy);
  set(5, 0);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(0); }), 5);
  EXPECT_EQ(get(5), 0);  // the raise flag's address was passed
  EXPECT_EQ(LastPollTick, 5000u);
  set(-1, 0);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(0); }), 99);  // stop unwinds whatever raise says
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), -1);  // already raised
  set(3, 0);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(1); }), 3);
  EXPECT_EQ(StopRaised, 0);
  set(-2, 0);
  EXPECT_EQ(ErrorFrame([] { return CheckAbort(0); }), 99);

  // The same handle binds once; a callback takes precedence over the procedure.
  LegacyHostProcT bound = LegacyHostProc;
  BindHost(mod);
  EXPECT_EQ(LegacyHostProc, bound);
  static int cbKind = 0;
  Crvd32_SetNewCallbacks(
      [](void *, int kind, intptr_t, intptr_t, intptr_t) -> intptr_t {
        cbKind = kind;
        return 7;
      },
      nullptr);
  EXPECT_EQ(ReportStatus(1, 0), 7);
  EXPECT_EQ(cbKind, 1);
  Crvd32_SetNewCallbacks(nullptr, nullptr);
  BindHost(nullptr);
  EXPECT_EQ(LegacyHostProc, nullptr);
  platform::ModuleClose(mod);
}

// The calibration info export raises nothing and leaves no file open,
// whatever the reader does with the file.
TEST_F(HostInterface, GetKCFInfoLeavesNothingOpen) {
  testsupport::TempDir dir;
  std::string path = dir.File("table.kcf");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("not a table", f);
  fclose(f);
  char title[48];
  uint16_t mask = 0x55;
  EXPECT_EQ(Crvd32_GetKCFInfo(path.c_str(), title, &mask), 0);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(FileOpenCount(), 0);
  EXPECT_EQ(Crvd32_GetKCFInfo(dir.File("none").c_str(), title, &mask), 0);
  EXPECT_EQ(FileOpenCount(), 0);
}

TEST(TracePrinters, Formats) {
  ConsoleCapture cap;
  struct Case {
    void (*print)();
    const char *text;
  };
  const Case cases[] = {
      {[] { TracePrintHex(0); }, "0"},
      {[] { TracePrintHex(0x1A); }, "01A"},
      {[] { TracePrintHex(255); }, "0FF"},
      {[] { TracePrintHex(0xFFFFFFFFu); }, "0FFFFFFFF"},
      {[] { TracePrintAddr(0x12AB); }, "0000:12AB"},
      {[] { TracePrintAddr(0xDEADBEEFu); }, "DEAD:BEEF"},
      {[] { TracePrintDec(-42); }, "-42"},
      {[] { TracePrintDec(INT32_MIN); }, "-2147483648"},
      {[] { TracePrintDec(0); }, "0"},
      {[] {
         static const unsigned char p[] = {3, 'a', 'b', 'c', 'd'};
         TracePrintPStr(p);
       },
       "abc"},
      {[] { InternalError(5); }, "\n>>> System Error #5.<<<\n"},
  };
  for (const Case &c : cases) {
    cap.Clear();
    ErrorFrame([&] {
      c.print();
      return 0;
    });
    EXPECT_EQ(cap.Text(), c.text);
  }
}

TEST(DebugConsole, SilentUnlessFlagSet) {
  std::string got;
  ConsoleSetSink([](void *ctx, char c) { *static_cast<std::string *>(ctx) += c; }, &got);
  EngineDebugFlag = 0;
  TracePrint("hidden");
  EXPECT_EQ(got, "");
  EngineDebugFlag = 1;
  TracePrint("a\rb");
  EngineDebugFlag = 0;
  ConsoleSetSink(nullptr, nullptr);
  EXPECT_EQ(got, "a\nb");
}

}  // namespace
