/*
 * Puts the engine's commands, queries and data on top of the operations table that a transport
 * installs, so the same calls serve every port kind. ChanConnect comes first: it runs the
 * descriptor's open routine, then judges the identification text, and later calls pick the read
 * mode by foreign and the data path by fastMode. A query is a command write, a Sync and a read.
 * Failures gather in ch->error, which the exposure routines test at their end instead of after
 * each command.
 */
#include "device/channel.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof kForeignBanner - 1 == kForeignBannerLength);

// "04.11" gives 4 * 100 + 11 = 411. " 4.1" gives 410, just below kFastModeVersion, because a
// single place counts as tenths. The caller's -1 case also falls below that limit, so an
// unreadable version leaves fast mode off.
int FirmwareVersionValue(const char *text, int length) {
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  int major = 0, digits = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 4) {
    major = major * 10 + (text[i++] - '0');
    ++digits;
  }
  if (!digits) return -1;
  int minor = 0;
  if (i < length && text[i] == '.') {
    ++i;
    // Two places of hundredths: "4.1" is 4.10, a third digit is passed by.
    int places = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
      if (places < 2) minor = minor * 10 + (text[i] - '0');
      ++places;
      ++i;
    }
    if (places == 1) minor *= 10;
  }
  return major * 100 + minor;
}

// These blocks are templates: ChanByteRead and ChanMakeWriteBlock fill in length, mode and kind on
// a copy, so one transfer's values can't leak into the next.
void ChanInitBlocks(ChannelT *ch, uint8_t readyLast) {
  const uint8_t ready[6] = {0x00, 0, 0, 0, 0, readyLast};
  const uint8_t read[6] = {0x12, 0, 0, 0, 0, 0};
  const uint8_t write[6] = {0x0A, 0, 0, 0, 0, 0};
  std::memcpy(ch->readyBlock, ready, 6);
  std::memcpy(ch->readBlock, read, 6);
  std::memcpy(ch->writeBlock, write, 6);
}

// The cast limits the assignment to the ChanOpsT base; port, error and the other channel fields
// keep their values.
void ChanSetOps(ChannelT *ch, const ChanOpsT &ops) { static_cast<ChanOpsT &>(*ch) = ops; }

bool ChanMakeWriteBlock(const ChannelT *ch, int total, uint8_t kind, uint8_t block[6]) {
  // The block has two bytes for the length, high byte first: 16384 (0x4000) goes out as 0x40,
  // 0x00.
  if (total < 0 || total > 0xFFFF) return false;
  std::memcpy(block, ch->writeBlock, 6);
  block[3] = static_cast<uint8_t>(total >> 8);
  block[4] = static_cast<uint8_t>(total);
  block[5] = kind;
  return true;
}

int ChanByteRead(ChannelT *ch, int mode, void *buf, int16_t length, int *full, ChanReadTransferFn transfer) {
  // The request length has one byte in the read block, so a call brings at most 255 bytes, 250 of
  // them data.
  const int n = std::clamp<int>(length, 0, 255);
  *full = 0;
  if (n == 0) return 0;
  // Zeroed so that a transfer that stores nothing reads as a header announcing no data.
  uint8_t data[255] = {};
  uint8_t block[6];
  std::memcpy(block, ch->readBlock, 6);
  block[4] = static_cast<uint8_t>(n);
  block[5] = static_cast<uint8_t>(mode << 6);
  transfer(ch, block, data, n);
  // With n = 9 and a header byte 4 of 4, the answer is 9 bytes: the request is full and 4 data
  // bytes move. The min keeps a header that claims more than was asked for from reading past the n
  // bytes.
  const int answer = n < 6 ? n : std::min(n, data[4] + 5);
  *full = answer == n ? 1 : 0;
  const int count = std::max(answer - 5, 0);
  if (count) std::memcpy(buf, data + 5, count);
  return count;
}

// Returns 1 for the maker's firmware, 2 for a device with the older printer protocol, and 0 with
// ch->error set otherwise.
int ChanConnect(ChannelT *ch, const PortDescT *d) {
  d->open(ch, d);
  ch->foreign = 0;
  char id[200];
  ChanReadString(ch, id, sizeof id);
  if (ch->error) {
    // One retry after a reset: the SCSI transport's reset clears the error,
    // the others leave it, so there the second read does nothing.
    ch->Reset(ch);
    ChanReadString(ch, id, sizeof id);
    if (ch->error) return 0;
  }
  const auto *u = reinterpret_cast<const unsigned char *>(id);
  // ChanReadString zeroes what the answer didn't fill, so a short text fails these comparisons
  // instead of matching leftovers on the stack.
  if (std::memcmp(u, kMakerName, 13) == 0 && std::memcmp(u + 37, kFirmwareNotice, 37) == 0) {
    // The version text at bytes 20-24, compared as a number.
    ch->fastMode = FirmwareVersionValue(id + 20, 5) >= kFastModeVersion ? 1 : 0;
    return 1;
  }
  if (std::memcmp(u, kForeignBanner, kForeignBannerLength) == 0) {
    ch->foreign = 1;
    return 2;
  }
  ch->error = kChanErrNoIdent;
  return 0;
}

void ChanClose(ChannelT *ch) {
  ch->Control2(ch, 0);
  ch->Disconnect(ch);
}

void ChanRelease(ChannelT *ch) { ch->Release(ch); }

// A query for item 34 goes out as {31, 0, 0, 0, 34}.
int ChanCommand(ChannelT *ch, uint8_t code, int32_t value) {
  uint8_t cmd[5];
  cmd[0] = code;
  ChanPut32(cmd + 1, value);
  return ch->Write(ch, kChanCommand, cmd, 5);
}

int ChanSendData(ChannelT *ch, uint8_t code, const void *data, uint16_t length) {
  return ch->WriteHeadered(ch, kChanCommand, &code, 1, data, length);
}

int ChanWriteBlock(ChannelT *ch, const void *buf, uint16_t length) { return ch->Write(ch, kChanData, buf, length); }

// Without fast writes the data goes out in blocks of up to 16384 bytes, since Write takes a 16-bit
// length: 40000 bytes become 16384, 16384 and 7232. *done is then -1 whether or not a block
// failed, so the result tells success.
int ChanWriteLarge(ChannelT *ch, const void *buf, int length, int *done) {
  if (ch->fastMode && ch->FastWrite) return ch->FastWrite(ch, buf, length, done);
  const auto *p = static_cast<const uint8_t *>(buf);
  int result = 1;
  while (length > 0) {
    uint16_t n = static_cast<uint16_t>(std::min(length, 16384));
    result = ch->Write(ch, kChanData, p, n);
    if (!result) break;
    p += n;
    length -= n;
  }
  *done = -1;
  return result;
}

int ChanWriteLines(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done) {
  return ch->WriteLines(ch, buf, stride, lineBytes, lineCount, done);
}

// The 9 bytes asked for are the 5-byte header and a 4-byte value. A read that brings nothing
// yields 0, which is also a valid answer; ch->error tells them apart.
int32_t ChanCommandAnswer(ChannelT *ch, int32_t value, uint8_t code) {
  ChanCommand(ch, code, value);
  ch->Sync(ch);
  uint8_t buf[9] = {};
  int full = 0;
  int n = ch->Read(ch, ch->foreign ? kReadForeign : kReadAnswer, buf, 9, &full);
  // A short answer reads as zero bytes behind what came.
  if (n < 4) std::memset(buf + std::max(n, 0), 0, 4 - std::max(n, 0));
  return ChanGet32(buf);
}

int32_t ChanQuery(ChannelT *ch, int32_t item) { return ChanCommandAnswer(ch, item, kCmdQuery); }

// A negative code sends no command and just reads on. Requests include the 5-byte header while
// remaining counts data, so the loop ends once 5 or fewer bytes are left. Through ChanByteRead,
// max = 300 can bring 250 and then 45 bytes, 295 in all.
int ChanReadAnswer(ChannelT *ch, int32_t value, int code, void *buf, int max) {
  if (code >= 0) ChanCommand(ch, static_cast<uint8_t>(code), value);
  ch->Sync(ch);
  if (max <= 5) return 0;
  auto *p = static_cast<uint8_t *>(buf);
  int remaining = max;
  const int mode = ch->foreign ? kReadForeign : kReadAnswer;
  for (;;) {
    int full = 0;
    int n = ch->Read(ch, mode, p, static_cast<int16_t>(std::min(remaining, 32762)), &full);
    n = std::clamp(n, 0, remaining);
    p += n;
    remaining -= n;
    if (!full || remaining <= 5) break;
  }
  return max - remaining;
}

int ChanReadBlock(ChannelT *ch, int32_t item, void *buf, int max) {
  return ChanReadAnswer(ch, item, kCmdQuery, buf, max);
}

int ChanReadString(ChannelT *ch, char *buf, int length) {
  if (length <= 0) return 0;
  int full = 0;
  int n = ch->Read(ch, kReadIdent, buf, static_cast<int16_t>(std::min(length, 32767)), &full);
  n = std::clamp(n, 0, length);
  std::memset(buf + n, 0, length - n);
  return n;
}

// Drops the first answer byte and joins the next three: {0x80, 0, 1, 2} gives 258.
int32_t ChanReadStatus(ChannelT *ch) {
  uint8_t buf[9] = {};
  int full = 0;
  int n = ch->Read(ch, kReadStatus, buf, 9, &full);
  if (n < 4) std::memset(buf + std::max(n, 0), 0, 4 - std::max(n, 0));
  return buf[1] << 16 | buf[2] << 8 | buf[3];
}

namespace {

// The end of both set-up sequences: raster format and exposure time when
// given, then query 0; its answer 1 starts the exposure.
int SetupFinish(ChannelT *ch, int rasterFormat, int exposureTime) {
  // A negative value leaves the command out, so the recorder isn't sent a setting.
  if (rasterFormat >= 0) ChanCommand(ch, kCmdRasterFormat, rasterFormat);
  if (exposureTime >= 0) ChanCommand(ch, kCmdExposureTime, exposureTime);
  int32_t ready = ChanQuery(ch, kQueryReady);
  if (ready == 1) ChanCommand(ch, kCmdStartExposure, 0);
  // Tested after the start command, so its failure also turns a ready answer into -1.
  return ch->error ? -1 : ready;
}

}  // namespace

int FRSetupBasic(ChannelT *ch, int film, int resIndex, int mirror, int balR, int balG, int balB, int rasterFormat,
                 int exposureTime) {
  ChanCommand(ch, kCmdBeginSetup, 0);
  ChanCommand(ch, kCmdFilm, film);
  ChanCommand(ch, kCmdResolution, resIndex);
  ChanCommand(ch, kCmdMirror, mirror);
  ChanCommand(ch, kCmdBalanceRed, balR);
  ChanCommand(ch, kCmdBalanceRed + 1, balG);
  ChanCommand(ch, kCmdBalanceRed + 2, balB);
  return SetupFinish(ch, rasterFormat, exposureTime);
}

int FRSetupExtended(ChannelT *ch, int intR, int intG, int intB, int repR, int repG, int repB, int backType,
                    int resIndex, int mirror, int rasterFormat, int exposureTime) {
  ChanCommand(ch, kCmdBeginSetup, 0);
  ChanCommand(ch, kCmdResolution, resIndex);
  ChanCommand(ch, kCmdMirror, mirror);
  const int intensity[3] = {intR, intG, intB}, reps[3] = {repR, repG, repB};
  for (int c = 0; c < 3; ++c) {
    // A colour with no repeats gets neither command.
    if (!reps[c]) continue;
    ChanCommand(ch, static_cast<uint8_t>(kCmdIntensityRed + c), intensity[c]);
    ChanCommand(ch, static_cast<uint8_t>(kCmdRepeatRed + c), reps[c]);
  }
  ChanCommand(ch, kCmdBackType, backType);
  return SetupFinish(ch, rasterFormat, exposureTime);
}

int FREndExposure(ChannelT *ch, int *err, int *recErr, int *recWarn) {
  ChanCommand(ch, kCmdEndExposure, 0);
  *recErr = ChanQuery(ch, kQueryRecorderError);
  *recWarn = ChanQuery(ch, kQueryRecorderWarning);
  *err = ch->error;
  return *err == 0 && *recErr == 0 && *recWarn == 0;
}

// Closing talks to the device too, so the error is fetched again afterwards and the verdict worked
// out anew.
int FREndAndClose(ChannelT *ch, int *err, int *recErr, int *recWarn) {
  FREndExposure(ch, err, recErr, recWarn);
  ChanClose(ch);
  *err = ch->error;
  return *err == 0 && *recErr == 0 && *recWarn == 0;
}
