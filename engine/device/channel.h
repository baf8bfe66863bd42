// The device channel: every conversation of the engine with a film recorder,
// the recorder's server or the interface diagnostics goes through one
// ChannelT.  A port descriptor, built from a 16-bit port id, names the
// transport; the transport's open routine fills the channel's table of
// thirteen operations, and everything above that table is the same for every
// transport.
//
// The device protocol: three kinds of 6-byte command blocks -- ready test
// {0, 0, 0, 0, 0, c}, read {0x12, 0, 0, 0, length, mode << 6} and write
// {0x0A, 0, 0, length high, length low, kind} with kind 0x00 command, 0x40
// data, 0x80 control operation.  Every read answer starts with a 5-byte
// header whose byte 4 counts the data bytes behind it.  Read modes: 0 answer
// to a query or block request, 1 identification, 2 status, 3 answer under the
// older printer protocol.
//
// Port ids (16 bits): the top nibble is the port kind -- 0 the interface
// card, 8 a standard parallel port driven like the card, 1 SCSI
// (0x1000 | adapter << 8 | bus << 5 | target), 2 parallel link, 3 serial
// link; the low 12 bits are the I/O base.  Other nibbles mean the card at
// the low 12 bits.
#pragma once
#include <cstdint>

#include "platform/maker_identity.h"

struct ChannelT;
struct PortDescT;

typedef void (*ChanOpenFn)(ChannelT *ch, const PortDescT *d);

enum PortDescKind : uint8_t {
  kPortScsi = 0,
  kPortCard = 2,
  kPortLink = 3,
};

struct PortDescT {
  uint8_t kind;     // PortDescKind
  ChanOpenFn open;  // the transport's open routine
  uint8_t sub;      // card: the caller's sub value; link: 0 parallel, 1 serial
  uint16_t port;    // card: the id (or its low 12 bits); SCSI: the id; link: the base
};

// Channel error words.
inline constexpr int16_t kChanErrNone = 0;
inline constexpr int16_t kChanErrOs = 1;        // the operating system's driver failed
inline constexpr int16_t kChanErrNoIdent = -1;  // the device did not identify itself
inline constexpr int16_t kChanErrBusy = -3;     // 0xFFFD: the device answered busy

// Write kinds of the Write and WriteHeadered operations.
inline constexpr int kChanCommand = 0;
inline constexpr int kChanData = 1;

// Read modes.
inline constexpr int kReadAnswer = 0;
inline constexpr int kReadIdent = 1;
inline constexpr int kReadStatus = 2;
inline constexpr int kReadForeign = 3;

// The transport operations of a channel: its open routine installs them
// (ChanSetOps) and the command layer calls them as ch->Write(...) and so on.
struct ChanOpsT {
  void (*Disconnect)(ChannelT *ch);
  int (*Release)(ChannelT *ch);
  int (*Sync)(ChannelT *ch);
  int (*Write)(ChannelT *ch, int kind, const void *buf, uint16_t len);
  int (*WriteHeadered)(ChannelT *ch, int kind, const void *hdr, int hdrLen, const void *data, uint16_t len);
  int (*Read)(ChannelT *ch, int mode, void *buf, int16_t len, int *full);
  int (*Reset)(ChannelT *ch);
  int (*WriteLines)(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done);
  int (*IsReady)(ChannelT *ch);
  int (*Control1)(ChannelT *ch, int value);
  int (*Control2)(ChannelT *ch, int value);
  int (*Control3)(ChannelT *ch, int value);
  int (*FastWrite)(ChannelT *ch, const void *buf, int len, int *done);
};

struct ChannelT : ChanOpsT {
  uint16_t port;
  uint8_t transferMode;  // interface card only
  int16_t error;         // 0 while all is well; transfers do nothing while set
  uint16_t secondary;    // cleared with the error
  uint8_t readyBlock[6];
  uint8_t readBlock[6];
  uint8_t writeBlock[6];
  uint8_t streaming;     // interface card's data-write state
  intptr_t osHandle;     // the opened driver device, 0 for direct port I/O
  uint8_t foreign;       // the device speaks the older printer protocol
  uint8_t sub;           // the descriptor's sub-kind
  uint8_t linkSync;      // link: the handshake phase expected next
  int32_t deviceBuffer;  // SCSI: free device buffer after the last write, -1 unknown
  uint8_t fastMode;      // firmware 4.11 or later: flow-controlled data writes
};

// Device command codes (a command is {code, value as s32 big-endian}; a data
// block is {code, data}).
enum DeviceCommand : uint8_t {
  kCmdBeginSetup = 0,
  kCmdResolution = 3,  // resolution index 0-3
  kCmdFilm = 4,
  kCmdStartExposure = 5,  // after query 0 answered 1
  kCmdEndExposure = 6,
  kCmdMirror = 7,
  kCmdColourPass = 8,     // 0 red, 1 green, 2 blue, 3 single pass
  kCmdPassBoundary = 9,   // a colour table follows
  kCmdQuery = 31,         // value: the query item; as a data block, a query with data
  kCmdRasterFormat = 32,  // 1: compressed slices
  kCmdExposureTime = 33,
  kCmdColourTable = 40,   // data block: {u16 1, 256 x u16} or {u16 0}
  kCmdBalanceRed = 41,    // 42 green, 43 blue
  kCmdDiagPattern = 44,   // data block
  kCmdIntensityRed = 80,  // 81 green, 82 blue
  kCmdRepeatRed = 83,     // 84 green, 85 blue
  kCmdBackType = 86,
  kCmdServerPhase = 249,
  kCmdProgram = 251,  // downloader: 4 start, 6 restart, 254 abandon; data block: version text
  kCmdEchoBegin = 253,
  kCmdPassMarker = 255,  // with capability bit 64; as a data block: echo data
};

// Query items (answered by a read in mode 0, or 3 under the older protocol).
enum DeviceQuery : int32_t {
  kQueryReady = 0,  // 1: ready to start the exposure
  kQueryRecorderError = 1,
  kQueryRecorderWarning = 2,
  kQueryQueuedError = 4,  // 0 none left; 80 passed over; -307 out of film
  kQueryCapabilities = 34,
  kQueryExtended = 35,
  kQueryRecorderType = 36,  // low 12 bits
  kQueryColourTable = 37,
  kQueryNotServed = 39,
  kQueryDownloadErrors = 90,
  kQueryServerBanner = 93,   // block: the server's version text
  kQueryChecksum = 94,       // checksum of the downloaded program
  kQueryMemory = 95,         // the interface's memory in bytes
  kQueryInterfaceKind = 96,  // 1 Corvad II/IV, 0 RISC Corvad; also the downloader's processor type
  kQueryEcho = -1,           // as a data block: the data comes back
  kQueryEchoResult = -2,
  kQueryHostRaster = -5,  // bit 0: the link interface rasterizes host lines
};

// The texts the maker's firmware identifies itself with (shared with the
// simulated recorder): the maker name at bytes 0-12, the firmware notice at
// 37-73, and the banner of an interface speaking the older printer protocol.
inline constexpr auto &kMakerName = platform::kMakerName;
inline constexpr auto &kFirmwareNotice = platform::kFirmwareNotice;
inline constexpr auto &kForeignBanner = platform::kPrinterBanner;
inline constexpr int kForeignBannerLength = 154;

// The firmware version in a version text ("04.11", " 4.11", "10.00") as the
// number major * 100 + minor, or -1 when the text holds no version.
int FirmwareVersionValue(const char *text, int length);
// The version from which the recorder takes flow-controlled fast writes.
inline constexpr int kFastModeVersion = 411;

int ChanConnect(ChannelT *ch, const PortDescT *d);
void ChanClose(ChannelT *ch);
void ChanRelease(ChannelT *ch);
int ChanCommand(ChannelT *ch, uint8_t code, int32_t value);
int ChanSendData(ChannelT *ch, uint8_t code, const void *data, uint16_t length);
int ChanWriteBlock(ChannelT *ch, const void *buf, uint16_t length);
int ChanWriteLarge(ChannelT *ch, const void *buf, int length, int *done);
int ChanWriteLines(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done);
int32_t ChanCommandAnswer(ChannelT *ch, int32_t value, uint8_t code);
int32_t ChanQuery(ChannelT *ch, int32_t item);
int ChanReadAnswer(ChannelT *ch, int32_t value, int code, void *buf, int max);
int ChanReadBlock(ChannelT *ch, int32_t item, void *buf, int max);
int ChanReadString(ChannelT *ch, char *buf, int length);
int32_t ChanReadStatus(ChannelT *ch);

int FRSetupBasic(ChannelT *ch, int film, int resIndex, int mirror, int balR, int balG, int balB, int rasterFormat,
                 int exposureTime);
int FRSetupExtended(ChannelT *ch, int intR, int intG, int intB, int repR, int repG, int repB, int backType,
                    int resIndex, int mirror, int rasterFormat, int exposureTime);
int FREndExposure(ChannelT *ch, int *err, int *recErr, int *recWarn);
int FREndAndClose(ChannelT *ch, int *err, int *recErr, int *recWarn);

// Shared by the transports: the three command blocks of a fresh channel,
// and the operations table a transport's open routine installs (empty slots
// are null).
void ChanInitBlocks(ChannelT *ch, uint8_t readyLast);
void ChanSetOps(ChannelT *ch, const ChanOpsT &ops);
// The channel's write block for `total` bytes of the kind byte (0x00, 0x40,
// 0x80); false when the total does not fit its 16-bit length.
bool ChanMakeWriteBlock(const ChannelT *ch, int total, uint8_t kind, uint8_t block[6]);
// The read of the byte-wise transports (card and link): the channel's read
// block for min(length, 255) bytes in `mode` goes out and the answer comes
// back through `transfer`; the answer's length is its header's byte 4 plus
// 5 (all of it below 6 bytes), *full = 1 when that filled the request, and
// the data behind the 5 header bytes is moved to buf.  Returns the data
// byte count.
typedef void (*ChanReadTransferFn)(ChannelT *ch, const uint8_t block[6], uint8_t *answer, int n);
int ChanByteRead(ChannelT *ch, int mode, void *buf, int16_t length, int *full, ChanReadTransferFn transfer);
// Puts a big-endian 32-bit value.
inline void ChanPut32(uint8_t *p, int32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline int32_t ChanGet32(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}
