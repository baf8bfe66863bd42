// The program downloader: sends encoded program files to the recorder's
// interface (the recorder's server, the interface programs "INTCODE" and
// "RISCCODE") over an open channel whose service the caller selected.
//
// An encoded program file:
//
//   offset size
//   0      2    target machine magic, little-endian u16: 0x0164 or 0x6401
//   2      64   software version text, ended by a zero byte (empty: none)
//   66     5    lowest firmware version the file needs (first byte 0: none)
//   71     1    processor type (signed), compared with the device's query 96
//   72     58   reserved
//   130    ...  records: u32 big-endian length n, u8 code c, then (c != 0)
//               n <= 1028 data bytes that go to the device as data block c;
//               code 0 ends the file and its length field is the checksum
//               (the 32-bit sum of every record's data bytes)
//
// The file is outside input: it is read whole (at most kEncMaxFile bytes)
// and every length in it checked before the first record is sent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/channel.h"

inline constexpr int kEncHeaderSize = 130;
inline constexpr int kEncMaxRecord = 1028;
inline constexpr size_t kEncMaxFile = 16u << 20;

struct EncHeaderT {
  uint16_t magic;
  char version[65];  // the text, always ended within the header's 64 bytes
  char lowest[6];    // the lowest firmware text, 5 characters or empty
  int8_t processor;
};

// Results of EncLoadMain.
enum EncResult : int {
  kEncOk = 0,
  kEncUsage = 1,     // usage, illegal device number, stopped by the host
  kEncFile = 2,      // the file cannot be read or is malformed
  kEncDevice = 4,    // wrong device, bad checksum, device or channel error
  kEncFirmware = 5,  // firmware too old or wrong processor
};

// Checks a whole program image: its header into *h, the records' framing,
// and the end record's checksum into *checksum.  kEncOk or kEncFile.
int EncCheckImage(const uint8_t *image, size_t size, EncHeaderT *h, uint32_t *checksum);
// Sends the records of a checked image; stops (answering kEncUsage) when the
// host asks to stop between records.
int EncSendImage(const uint8_t *image, size_t size, ChannelT *ch);

// The downloader's command line: {"encload", options..., files...}; options
// "-p" progress, "-d" error messages, "-m" no identity check, "-id" n the
// device number 0-6.
int EncLoadMain(int argc, char **argv, ChannelT *ch);

// The header of the last file read.
const EncHeaderT &EncLastHeader();
