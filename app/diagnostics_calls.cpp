/*
 * Runs single operations through the engine's diagnostics entry and builds the communication test
 * on them. An operation answers a number; a text result is fetched afterwards with further calls
 * to the same entry, so it must be read before another operation starts. The caller is expected to
 * hold the engine lock throughout, as nothing here takes it on its own.
 */
#include "diagnostics_calls.h"

#include <algorithm>
#include <chrono>

#include "app_strings.h"
#include "app_utils.h"
#include "platform/message_service.h"

namespace {

constexpr int kTickMs = 55;
constexpr int kAlignmentMarginSeconds = 120;

// Device texts are 8-bit; the windows take UTF-8.
void AppendLatin1(std::string *out, unsigned char c) {
  // Latin-1 codes equal Unicode code points, so two bytes suffice: 0xE9 becomes 0xC3 0xA9.
  if (c < 0x80) {
    *out += char(c);
  } else {
    *out += char(0xC0 | c >> 6);
    *out += char(0x80 | (c & 0x3F));
  }
}

size_t Utf8Length(const std::string &s) {
  // Continuation bytes are skipped, so one accented device character counts as 1, not 2, in the
  // server test below.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<std::string> DiagnosticsArguments(uint16_t portId, const std::string &op, const std::string &a1,
                                              const std::string &a2) {
  std::vector<std::string> args = {op, "3", "1", std::to_string(unsigned(portId))};
  if (!a1.empty()) args.push_back(a1);
  if (!a2.empty()) args.push_back(a2);
  return args;
}

int CallDiagnosticsTicks(const EngineApi &engine, const CPortAddress &port, const std::string &op,
                         const std::string &a1, const std::string &a2, int ticks) {
  if (!engine.getCorvadCapa) return kDiagNoEntry;
  std::vector<std::string> args = DiagnosticsArguments(port.m_nPort, op, a1, a2);
  // argv points into the strings of args, which must therefore stay alive and unchanged until the
  // engine returns.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  if (engine.setTimeout) engine.setTimeout(ticks);
  if (engine.setAbortState) engine.setAbortState(1);
  const int answer = engine.getCorvadCapa(nullptr, int(argv.size()), argv.data());
  if (engine.setAbortState) engine.setAbortState(0);
  return answer;
}

void ReadDiagnosticsText(const EngineApi &engine, std::string *out) {
  if (!engine.getCorvadCapa) return;
  for (int i = 0; i < kDiagResultRoom; ++i) {
    // Built afresh for each call, because the engine receives writable pointers.
    std::string args[4] = {"0", "0", "0", "0"};
    char *argv[4] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
    const int c = engine.getCorvadCapa(nullptr, 4, argv);
    if (c <= 0 || c > 255) return;
    AppendLatin1(out, static_cast<unsigned char>(c));
  }
}

bool IsEngineErrorCode(int answer) {
  if (answer == 99) return true;
  // These codes lie below 0x2000 (8192), so the flag mask in the next test would miss them.
  if (answer >= 7000 && answer < 8000) return true;
  return answer > 0 && answer < 0x10000 && (answer & 0xE000) != 0;
}

bool MemoryAnswerIsError(int kb) {
  if (kb < 0) return true;
  // Must come before the code check: 32768 passes as memory, while 32800 goes on and is an error
  // through its 0x8000 bit. 0 passes too.
  if (kb % 1024 == 0) return false;
  return IsEngineErrorCode(kb);
}

void RunDiagnosticsSteps(const EngineApi &engine, const CPortAddress &port,
                         const std::function<void(const DiagnosticsTexts &)> &show) {
  DiagnosticsTexts t;
  const std::string error = LoadAppString(kStrDiagError);
  // The text passed in must be a field of t, or show() would not carry the error to the dialog.
  auto fail = [&](std::string *text) {
    *text = error;
    t.status = error;
    show(t);
  };
  // An operation that reads a text answers 1 when it could; 0 or an engine
  // error is a failure.
  auto readText = [&](const char *op, std::string *text) {
    const int answer = CallDiagnostics(engine, port, op, "0", "0", true);
    if (answer == 0 || IsEngineErrorCode(answer)) return false;
    ReadDiagnosticsText(engine, text);
    return true;
  };

  t.status = LoadAppString(kStrDiagGettingFirmware);
  show(t);
  std::string firmware;
  if (!readText(kDiagOpFirmware, &firmware)) return fail(&t.firmware);
  t.firmware = firmware;
  t.status = LoadAppString(kStrDiagGettingMemory);
  show(t);

  const int kb = CallDiagnostics(engine, port, kDiagOpMemory, "0", "0", true);
  if (MemoryAnswerIsError(kb)) return fail(&t.memory);
  t.memory = std::to_string(kb) + " kB";
  t.status = LoadAppString(kStrDiagGettingServer);
  show(t);

  std::string server;
  if (!readText(kDiagOpServer, &server)) return fail(&t.server);
  // No server program in the interface: the text is empty or one character.
  t.server = Utf8Length(server) <= 1 ? LoadAppString(kStrDiagDisabled) : server;
  t.status = LoadAppString(kStrDiagOk);
  show(t);
}

int AlignmentTimeoutTicks(int minutes) {
  // The engine sends only the low 16 bits of the minutes.
  minutes = std::clamp(minutes, 0, 0xFFFF);
  // Ten minutes give 720000 ms, or 13090 ticks. The product is formed in long long because 65535
  // minutes exceed an int in milliseconds, though not in ticks.
  const long long ms = (static_cast<long long>(minutes) * 60 + kAlignmentMarginSeconds) * 1000;
  return int(ms / kTickMs);
}

std::unique_lock<std::timed_mutex> LockEngineForDiagnostics(std::timed_mutex &lock) {
  // The caller must test owns_lock() and keep the returned object for as long as it uses the
  // engine; destroying it releases the lock.
  std::unique_lock<std::timed_mutex> held(lock, std::chrono::milliseconds(1000));
  if (!held.owns_lock()) platform::ShowMessage(LoadAppString(kMsgHardwareInUse), LoadAppString(kStrProgramTitle));
  return held;
}
