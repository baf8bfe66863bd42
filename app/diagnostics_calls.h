// The engine's diagnostics entry as the queue manager calls it outside a job:
// one operation on a queue's port with the engine's one-shot time-out and
// abort state around it, the result text read back a character a call, the
// rule that tells the engine's error codes from what an operation answers,
// and the three steps of the communication test.
//
// Argument vector of one operation: the operation, "3" (the transport
// follows from the port id), "1" (sub value 0 for every kind of port), the
// port id in unsigned decimal, then the operation's two arguments when they
// are not empty.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine_api.h"
#include "port_address.h"

// Language texts of the diagnostics and alignment dialogs.
enum DiagnosticsString : unsigned {
  kMsgHardwareInUse = 40009,  // "Hardware is in use. ..."
  kStrDiagDisabled = 57357,
  kStrDiagGettingFirmware = 57358,
  kStrDiagError = 57359,
  kStrDiagGettingMemory = 57360,
  kStrDiagGettingServer = 57362,
  kStrDiagOk = 57363,
};

// Operations of the diagnostics entry the dialogs use.
inline constexpr const char *kDiagOpPattern = "2";
inline constexpr const char *kDiagOpFirmware = "3";
inline constexpr const char *kDiagOpMemory = "4";
inline constexpr const char *kDiagOpServer = "8";

// A timed call: 90 ticks of 55 ms, about five seconds.
inline constexpr int kDiagTimedTicks = 90;
// The engine's result string holds 104 bytes with its end.
inline constexpr int kDiagResultRoom = 104;

std::vector<std::string> DiagnosticsArguments(uint16_t portId, const std::string &op, const std::string &a1,
                                              const std::string &a2);

// One operation with `ticks` as the engine's time-out (0: none) and abort
// state 1 while it runs.  An engine without the entry answers
// kDiagNoEntry, which counts as an error everywhere.
inline constexpr int kDiagNoEntry = 99;
int CallDiagnosticsTicks(const EngineApi &engine, const CPortAddress &port, const std::string &op,
                         const std::string &a1, const std::string &a2, int ticks);
inline int CallDiagnostics(const EngineApi &engine, const CPortAddress &port, const std::string &op,
                           const std::string &a1, const std::string &a2, bool timed) {
  return CallDiagnosticsTicks(engine, port, op, a1, a2, timed ? kDiagTimedTicks : 0);
}

// Appends the engine's result text to *out.  Reading ends at the engine's 0,
// at an answer that is no character, or when the result string's room has
// been read: a broken engine cannot keep the program reading.  Bytes above
// 127 (device texts) are taken as Latin-1 and stored as UTF-8.
void ReadDiagnosticsText(const EngineApi &engine, std::string *out);

// The engine's error codes: 99 (stopped or timed out), 7000 + n (internal)
// and message numbers flagged 0x8000 (hard), 0x4000 (server) or 0x2000
// (recoverable).  Answers of the diagnostics are compared against these.
bool IsEngineErrorCode(int answer);
// A memory answer (KB) that is no memory size: negative, or an engine error.
// Interface memory comes in whole megabytes, so a multiple of 1024 KB is
// memory even where its bits look like a flagged code (32 MB is 0x8000).
bool MemoryAnswerIsError(int kb);

// The texts of the communication test as the dialog shows them.
struct DiagnosticsTexts {
  std::string firmware, memory, server, status;
};
// Runs the test's three steps (firmware version, memory, server version),
// each timed; show() receives the texts after every step.  A step that the
// engine answers with a failure or any of its errors shows "Error" in its
// own text and in the status, and the steps behind it are not run.
void RunDiagnosticsSteps(const EngineApi &engine, const CPortAddress &port,
                         const std::function<void(const DiagnosticsTexts &)> &show);

// The alignment pattern's engine time-out: the minutes the recorder shows it
// and two minutes more, so that a recorder that went silent cannot hold the
// call for ever.
int AlignmentTimeoutTicks(int minutes);

// The engine lock for a diagnostics dialog: tried for 1000 ms; when it stays
// busy, 40009 is shown and the answer does not own it.
std::unique_lock<std::timed_mutex> LockEngineForDiagnostics(std::timed_mutex &lock);
