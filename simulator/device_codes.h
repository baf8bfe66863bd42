// The commands, query items and control operations the simulated recorder
// serves, by name.  The numbers are the device protocol's; the recorder model
// and its ports use only these names.
#pragma once
#include <cstdint>

namespace sim {

// Command codes: a command is {code, s32 value}; a data block is {code, bytes}.
enum Command : int {
  kCmdBeginSetup = 0,
  kCmdResolution = 3,
  kCmdFilm = 4,
  kCmdStartExposure = 5,
  kCmdEndExposure = 6,
  kCmdMirror = 7,
  kCmdPass = 8,          // 0 red, 1 green, 2 blue, 3 single pass
  kCmdPassBoundary = 9,  // a colour table and the next pass follow
  kCmdQuery = 31,        // value: the item; as a data block the item and its data
  kCmdRasterFormat = 32,
  kCmdExposureTime = 33,
  kCmdColourTable = 40,   // data block
  kCmdBalanceRed = 41,    // 42 green, 43 blue
  kCmdDiagPattern = 44,   // data block
  kCmdIntensityRed = 80,  // 81 green, 82 blue: the extended set-up's light of a colour
  kCmdRepeatRed = 83,     // 84 green, 85 blue: times the colour's pass is exposed
  kCmdProgram = 251,      // value: 4 start, 6 restart, 254 abandon; data block {32, version text}
  kCmdServerPhase = 249,  // value: a server job phase
  kCmdEchoBegin = 253,
  kCmdPassMarker = 255,  // as a data block: echo data counted by the speed test
};

// The values of command 251 and the tag of its data block.
enum ProgramOp : int32_t {
  kProgramStart = 4,
  kProgramRestart = 6,
  kProgramAbandon = 254,
  kProgramVersionTag = 32,
};

// Data blocks with these codes are records of a downloaded program: the
// device sums their bytes for the checksum query, whatever their length.
inline constexpr int kProgramRecordFirst = 192;
inline constexpr int kProgramRecordLast = 239;

// The recorder server's job phases (command 249).
enum ServerPhase : int32_t {
  kServerJobStart = 100,
  kServerJobData = 1,  // header, calibration and primitives follow
  kServerRequests = 2,
  kServerRaster = 3,  // raster data for one copy follows
  kServerPoll = 4,
};

enum QueryItem : int32_t {
  kQueryReady = 0,  // 1 ready, 0 not ready, 2 out of film, 3 camera back missing
  kQueryError = 1,
  kQueryWarning = 2,
  kQueryQueuedError = 4,
  kQueryCapabilities = 34,
  kQueryExtended = 35,
  kQueryRecorderType = 36,
  kQueryColourTable = 37,
  kQueryNotServed = 39,
  kQueryServerStatus = 80,    // 0 working, negative error, 100 or more exposing
  kQueryServerProgress = 81,  // copies done in bits 29-16; at phase 2 the request table's size
  kQueryRequestTable = 83,    // block: the raster-request table
  kQueryProgramErrors = 90,
  kQueryServerVersion = 93,  // block: the downloaded program's version text
  kQueryChecksum = 94,
  kQueryMemory = 95,     // interface memory in bytes
  kQueryProcessor = 96,  // interface kind: 1 Corvad II/IV, 0 RISC Corvad
  kQueryEcho = -1,       // as a data block: the data comes back
  kQueryEchoRate = -2,
  kQueryHostRaster = -5,
};

// Control operations {op, value}.
enum ControlOp : int {
  kControlService = 1,  // 1 film recorder, 2 recorder server, 3 link check
  kControlEnd = 2,
  kControlAbandon = 3,
};

enum Service : int {
  kServiceNone = 0,
  kServiceRecorder = 1,
  kServiceServer = 2,
  kServiceLinkCheck = 3,
};

// Read modes of the read block's last byte (bits 7-6).
enum ReadMode : int {
  kReadAnswer = 0,
  kReadIdent = 1,
  kReadStatus = 2,
  kReadPrinter = 3,
};

// The first byte of the three command blocks.
enum BlockKind : uint8_t {
  kBlockReadyTest = 0x00,
  kBlockWrite = 0x0A,
  kBlockRead = 0x12,
  kBlockStreamed = 0x8A,  // the interface card's streamed data write
};

// The last byte of a write block.
enum WriteKind : uint8_t {
  kWriteCommand = 0x00,
  kWriteData = 0x40,
  kWriteControl = 0x80,
};

}  // namespace sim
