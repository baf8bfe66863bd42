// The engine's diagnostics entry as the program calls it: the argument
// vector, the time-out and abort state around a call, the result text read
// back, the steps of the communication test against a scripted engine and
// against the real engine on the simulated link, and the queue's default
// settings edited through the sheet.
#include "diagnostics_calls.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "app_fixture.h"
#include "platform/message_service.h"
#include "queue_defaults.h"
#include "recorder_detect.h"

using namespace apptest;

namespace {

// The engine's diagnostics entry from a script: an answer per operation and
// the result text the operation leaves; every call is recorded with the
// time-out and abort state it was made under.
struct Scripted {
  // Keyed by the operation, the first argument; one not listed answers 0.
  std::map<std::string, int> answers;
  std::map<std::string, std::string> texts;
  std::vector<std::vector<std::string>> calls;  // operations other than 0
  std::vector<std::string> events;
  // Handed out one character per call of operation "0", with at as the next position.
  std::string result;
  size_t at = 0;
  int abort = 0;
  // Counts the read that answers the closing 0 as well.
  int textReads = 0;
};
// Global because the engine table holds plain function pointers, and a lambda can only become one
// when it captures nothing. Tests assign {} to it to start a case clean; a table made earlier goes
// on working.
Scripted g;

EngineApi ScriptedApi() {
  EngineApi api;
  api.setTimeout = [](int ticks) { g.events.push_back("timeout " + std::to_string(ticks)); };
  api.setAbortState = [](int s) {
    g.abort = s;
    g.events.push_back("abort " + std::to_string(s));
  };
  api.getCorvadCapa = [](void *, int argc, char **argv) {
    const std::string op = argv[0];
    // Text reads stay out of calls and events; otherwise every character would add an entry to the
    // lists the tests compare.
    if (op == "0") {
      ++g.textReads;
      // The cast keeps bytes above 127 positive, so E9h answers 233. Past the end the answer is 0,
      // which closes the text.
      return g.at < g.result.size() ? static_cast<unsigned char>(g.result[g.at++]) : 0;
    }
    // Copied into strings, so the record does not depend on the caller's argument vector.
    g.calls.emplace_back(argv, argv + argc);
    g.events.push_back("call " + op + " under abort " + std::to_string(g.abort));
    // Each operation replaces the text and rewinds it, so nothing left from the one before can be
    // read as its result.
    g.result = g.texts.count(op) ? g.texts[op] : "";
    g.at = 0;
    return g.answers.count(op) ? g.answers[op] : 0;
  };
  return api;
}

std::vector<std::string> Ops() {
  std::vector<std::string> ops;
  for (const auto &c : g.calls) ops.push_back(c[0]);
  return ops;
}

TEST(DiagnosticsCalls, ArgumentVectorAndTheStateAroundTheCall) {
  struct Case {
    uint16_t port;
    std::string a1, a2;
    std::vector<std::string> want;
  };
  // The port goes out in decimal and unsigned: 0x2378 is 9080, and 0x8378 is 33656 rather than a
  // negative number. An empty extra argument is left out, not sent as "", so the fourth case has
  // "7" right after the port.
  const std::vector<Case> cases = {
      {0x2378, "", "", {"4", "3", "1", "9080"}},
      {0x1004, "0", "", {"4", "3", "1", "4100", "0"}},
      {0x33F8, "10", "0", {"4", "3", "1", "13304", "10", "0"}},
      {0xFFFF, "", "7", {"4", "3", "1", "65535", "7"}},
      {0x8378, "200", "30", {"4", "3", "1", "33656", "200", "30"}},
  };
  const EngineApi api = ScriptedApi();
  for (const Case &c : cases) {
    g = {};
    g.answers["4"] = 17;
    EXPECT_EQ(CallDiagnostics(api, CPortAddress(c.port, "P"), "4", c.a1, c.a2, true), 17);
    ASSERT_EQ(g.calls.size(), 1u);
    EXPECT_EQ(g.calls[0], c.want);
  }
  g = {};
  CallDiagnostics(api, CPortAddress(0x2378, "P2"), "3", "0", "0", true);
  CallDiagnostics(api, CPortAddress(0x2378, "P2"), "2", "50", "5", false);
  // The last argument of the call decides about the time-out: true sets 90 before and 0 after,
  // false leaves it alone. Abort state 1 surrounds the engine call in both cases.
  EXPECT_EQ(g.events, (std::vector<std::string>{"timeout 90", "abort 1", "call 3 under abort 1", "abort 0", "timeout 0",
                                                "abort 1", "call 2 under abort 1", "abort 0"}));
  // An engine without the entry answers an error, never success.
  EXPECT_TRUE(IsEngineErrorCode(CallDiagnostics(EngineApi{}, CPortAddress(0x2378, "P2"), "3", "0", "0", true)));
}

TEST(DiagnosticsCalls, ResultTextEndsAtTheEngineZeroAndAtTheResultRoom) {
  const EngineApi api = ScriptedApi();
  g = {};
  g.result = "4.11";
  // Starts filled to show that the text is appended, not assigned.
  std::string out = "v";
  ReadDiagnosticsText(api, &out);
  EXPECT_EQ(out, "v4.11");
  // Four characters and the 0 that ends them.
  EXPECT_EQ(g.textReads, 5);
  // An engine that never answers 0 is read no further than its result room.
  g = {};
  // Longer than the result room, so the room ends the reading before the scripted text runs out.
  g.result = std::string(5000, 'A');
  out.clear();
  ReadDiagnosticsText(api, &out);
  EXPECT_EQ(out, std::string(kDiagResultRoom, 'A'));
  // Device bytes above 127 arrive as Latin-1 characters.
  g = {};
  g.result = "V\xE9r";
  out.clear();
  ReadDiagnosticsText(api, &out);
  // C3h A9h is the UTF-8 form of the Latin-1 character E9h, so one device byte becomes two here.
  EXPECT_EQ(out, "V\xC3\xA9r");
  // An answer that is no character ends the text.
  EngineApi odd = api;
  // 0x80A0 does not fit in a byte; the next test lists it among the error codes.
  odd.getCorvadCapa = [](void *, int, char **) { return 0x80A0; };
  out.clear();
  ReadDiagnosticsText(odd, &out);
  EXPECT_EQ(out, "");
}

TEST(DiagnosticsCalls, EngineErrorsAreToldFromAnswers) {
  // Neighbours pin the edges of the ranges: 98 and 99, 6999 and 7000, 7999 and 8000. 0x10000 lies
  // just past 16 bits and is no error.
  const std::vector<std::pair<int, bool>> codes = {
      {0, false},     {1, false},     {-1, false},    {98, false},      {99, true},     {4096, false},
      {6999, false},  {7000, true},   {7999, true},   {8000, false},    {0x2003, true}, {0x4005, true},
      {0x8005, true}, {0x80A0, true}, {0xC012, true}, {0x10000, false},
  };
  for (auto [answer, error] : codes) EXPECT_EQ(IsEngineErrorCode(answer), error) << answer;
  // Memory sizes share the number range with the error codes. 7168 is 7 x 1024 and counts as
  // memory, though it lies between 7000 and 7999, while 7005 remains an error. Negative answers
  // are errors here, unlike in the table above.
  const std::vector<std::pair<int, bool>> memory = {
      {0, false},     {2, false},     {-1, true},     {-4, true},     {99, true},
      {4096, false},  {7005, true},   {7168, false},  {0x2003, true}, {0x4012, true},
      {0x80A0, true}, {32768, false}, {49152, false}, {65536, false}, {0x10006, false},
  };
  for (auto [kb, error] : memory) EXPECT_EQ(MemoryAnswerIsError(kb), error) << kb;
  // Detection keeps its own floor over the same rule.
  EXPECT_FALSE(ProbeAnswerIsRecorder(2));
  // 32768 is a memory size, while 0x8006, only six higher, is an error code. The 2 above is a
  // valid size too, but under the floor for a recorder.
  EXPECT_TRUE(ProbeAnswerIsRecorder(32768));
  EXPECT_FALSE(ProbeAnswerIsRecorder(0x8006));
}

TEST(DiagnosticsCalls, AlignmentTimeOutFollowsTheDuration) {
  // Minutes and two more, in ticks of 55 ms.
  EXPECT_EQ(AlignmentTimeoutTicks(0), 120000 / 55);
  // (5 + 2) x 60000 ms is 420000, and the whole-number division by 55 gives 7636 ticks.
  EXPECT_EQ(AlignmentTimeoutTicks(5), 420000 / 55);
  EXPECT_EQ(AlignmentTimeoutTicks(30), 1920000 / 55);
  // A negative duration counts as none, so the two spare minutes remain.
  EXPECT_EQ(AlignmentTimeoutTicks(-3), AlignmentTimeoutTicks(0));
  // This many minutes in milliseconds does not fit in 32 bits; the result must still be positive.
  EXPECT_GT(AlignmentTimeoutTicks(1 << 30), 0);
}

// The communication test's steps against a scripted engine.
class DiagnosticsSteps : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no step runs on an
  // application that did not start.
  void SetUp() override { ASSERT_TRUE(h_.Start()); }
  // Keeps a copy of the texts at each report, so shown[i] is what the sheet held at that moment,
  // whatever later steps filled in.
  std::vector<DiagnosticsTexts> Run() {
    std::vector<DiagnosticsTexts> shown;
    RunDiagnosticsSteps(ScriptedApi(), CPortAddress(0x2378, "P2"),
                        [&](const DiagnosticsTexts &t) { shown.push_back(t); });
    return shown;
  }
  // Declared before the harness, so the root exists when the application is built and is removed
  // only after it is gone.
  TempRoot root_;
  AppHarness h_;
};

TEST_F(DiagnosticsSteps, EachStepShowsItsTextAndTheStatusMoves) {
  g = {};
  // The answer to "4" is itself the memory size; "3" and "8" leave their results as text.
  g.answers = {{"3", 1}, {"4", 4096}, {"8", 1}};
  g.texts = {{"3", "4.11"}, {"8", "BKL 1.16"}};
  const std::vector<DiagnosticsTexts> shown = Run();
  std::vector<std::string> status;
  for (const auto &t : shown) status.push_back(t.status);
  // The status names the step about to run, so three operations give four reports, the last with
  // the outcome.
  EXPECT_EQ(status, (std::vector<std::string>{"Getting firmware version", "Getting corvad memory",
                                              "Getting RIP version", "Ok"}));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().firmware, "4.11");
  EXPECT_EQ(shown.back().memory, "4096 kB");
  EXPECT_EQ(shown.back().server, "BKL 1.16");
  // The second report comes before operation "4" is made, so its size cannot be there yet.
  EXPECT_EQ(shown[1].memory, "");  // not yet asked
  EXPECT_EQ(Ops(), (std::vector<std::string>{"3", "4", "8"}));
  // Everything after the operation is the same for the three steps; 9080 is port 0x2378 in
  // decimal.
  for (const auto &c : g.calls)
    EXPECT_EQ(std::vector<std::string>(c.begin() + 1, c.end()), (std::vector<std::string>{"3", "1", "9080", "0", "0"}));
  int timed = 0;
  // Adds 1 for each match; the expected 3 means every step gets its own time-out.
  for (const auto &e : g.events) timed += e == "timeout 90";
  EXPECT_EQ(timed, 3);
}

TEST_F(DiagnosticsSteps, ShortServerTextsReadDisabledAndNoMemoryIsStillMemory) {
  struct Case {
    int memory;
    std::string server, wantMemory, wantServer;
  };
  // Fewer than two characters read as "Disabled", and "BK" is just long enough. E9h is one
  // character but two bytes in UTF-8, so a count of converted bytes would let it through. The
  // sizes include values close to error codes, which must still be shown in kB.
  const std::vector<Case> cases = {
      {0, "", "0 kB", "Disabled"},
      {2, "X", "2 kB", "Disabled"},
      {32768, "\xE9", "32768 kB", "Disabled"},
      {7168, "BK", "7168 kB", "BK"},
  };
  for (const Case &c : cases) {
    g = {};
    g.answers = {{"3", 1}, {"4", c.memory}, {"8", 1}};
    g.texts = {{"3", "4.11"}, {"8", c.server}};
    const auto shown = Run();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().memory, c.wantMemory) << c.memory;
    EXPECT_EQ(shown.back().server, c.wantServer) << c.server;
    EXPECT_EQ(shown.back().status, "Ok") << c.memory;
  }
}

TEST(DiagnosticsLock, BusyEngineShowsTheMessageAndDoesNotOwnTheLock) {
  TempRoot root;
  AppHarness h;  // the texts come from the language library
  ASSERT_TRUE(h.Start());
  // Collects the messages shown from here on, so it must exist before the first attempt at the
  // lock.
  platform::MessageScript script;
  std::timed_mutex lock;
  {
    // A free lock is taken without a message and let go at the end of the block, which the thread
    // below needs.
    auto held = LockEngineForDiagnostics(lock);
    EXPECT_TRUE(held.owns_lock());
  }
  EXPECT_TRUE(script.Shown().empty());
  std::promise<void> taken, done;
  // Another thread has to hold the lock, because trying a timed_mutex the calling thread already
  // owns is undefined.
  std::thread runner([&] {
    std::lock_guard<std::timed_mutex> g(lock);
    taken.set_value();
    done.get_future().wait();
  });
  // Without this wait the attempt below could come before the thread has the lock, and succeed.
  taken.get_future().wait();
  {
    auto held = LockEngineForDiagnostics(lock);
    EXPECT_FALSE(held.owns_lock());
  }
  // Lets the thread go only after the refused attempt; the join then ends it before the lock and
  // the promises are destroyed.
  done.set_value();
  runner.join();
  // One message in all, from the refused attempt.
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_NE(script.Shown()[0].text.find("WC9: Hardware is in use."), std::string::npos) << script.Shown()[0].text;
}

// The real engine on the simulated recorder's parallel link.
TEST(DiagnosticsOnTheLink, RealEngineFillsTheThreeTexts) {
  TempRoot root;
  // With the real engine, Start also turns on the ticks by which it times its waits.
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  std::vector<DiagnosticsTexts> shown;
  RunDiagnosticsSteps(h.App().engine, CPortAddress(0x2378, "P2"),
                      [&](const DiagnosticsTexts &t) { shown.push_back(t); });
  // Three steps and the final status, as with the scripted engine.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.back().firmware, "4.11");
  EXPECT_EQ(shown.back().memory, "4096 kB");
  EXPECT_EQ(shown.back().server, "Disabled");  // no server until a download
  EXPECT_EQ(shown.back().status, "Ok");
}

// ---------------------------------------------------------------------------

TEST(QueueDefaults, TheTenCommandsEditTheirTypeAndOkIsWritten) {
  TempRoot root;
  AppHarness h;
  CWinCorvdDoc *doc = h.StoppedQueue();
  ASSERT_NE(doc, nullptr);
  // Differs from the 14 that NewQueue uses by default, so the model check below shows that the
  // factory values follow the document's current model.
  doc->m_nModelType = 11;
  std::vector<int> types;
  for (const QueueDefaultsCommand &c : QueueDefaultsCommands()) {
    SCOPED_TRACE(c.command);
    types.push_back(c.fileType);
    CSettings three = doc->Defaults(c.fileType);
    // Marks the queue's own record, so the editor can check that it was given this one.
    three.m_nCopies = 3;
    doc->SetDefaults(c.fileType, three);
    // Built here independently, as the yardstick for the factory values the editor receives.
    CSettings fresh;
    fresh.SetDefault(11, c.fileType);
    int calls = 0;
    const bool ok =
        EditQueueDefaults(*doc, c.fileType, "title",
                          [&](CSettings &edited, const CSettings &factory, int option, const std::string &title) {
                            ++calls;
                            EXPECT_EQ(title, "title");
                            EXPECT_EQ(option, kNoOption);
                            EXPECT_EQ(edited.m_nCopies, 3);  // the queue's values
                            EXPECT_EQ(factory.m_nCopies, fresh.m_nCopies);
                            EXPECT_EQ(factory.m_nResolution, fresh.m_nResolution);
                            EXPECT_EQ(factory.m_nModelType, 11);
                            // A different number for each type, such as 47 for type 7, so a result
                            // stored in the wrong record would show.
                            edited.m_nCopies = 40 + c.fileType;
                            return true;
                          });
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(doc->Defaults(c.fileType).m_nCopies, 40 + c.fileType);
  }
  // The types in the order of the command table, so this also pins that order.
  EXPECT_EQ(types, (std::vector<int>{7, 3, 6, 0, 2, 1, 11, 9, 12, 4}));
  // Cancel keeps the values.
  EXPECT_FALSE(EditQueueDefaults(*doc, 3, "t", [](CSettings &e, const CSettings &, int, const std::string &) {
    // Changes the editor's copy and then answers false, so the 99 must not reach the queue.
    e.m_nCopies = 99;
    return false;
  }));
  // Still 40 + 3 from the loop above.
  EXPECT_EQ(doc->Defaults(3).m_nCopies, 43);
  // The queue file holds them.
  CWinCorvdDoc again(h.App());
  // The test itself saves nothing, so the values read back by this second document show that the
  // edits above reached the file.
  ASSERT_TRUE(again.OnOpenDocument(doc->m_strPath));
  for (int t : types) EXPECT_EQ(again.Defaults(t).m_nCopies, 40 + t) << t;
}

}  // namespace
