// The film-recorder device through a whole exposure against a SCSI device
// that identifies itself as the maker's recorder and then answers every read
// with bytes from the fuzzer (capabilities, recorder type, set-up answers,
// errors at the end).  The fuzzer's first bytes also choose the job's
// resolution, balance, gamma and a calibration record's colour mode and
// factors.  Nothing may crash, overrun or hang; every failure ends in an
// engine error.
//
// The target also keeps what the device received.  Every write must carry
// the bytes its block announces, whatever happens.  When the exposure ends
// with success, the stream must be the device's protocol (a colour pass
// selected inside an exposure before its pixels, colour-table packets of
// their two sizes, every exposure ended) and every pass must hold exactly
// the band it was handed: 20 lines of 2,048 bytes, raw or as line records
// when the set-up announced packed slices, each line the pixels as the band
// held them after the slot.  The slot leaves the pixels alone when the
// recorder takes colour tables, and else maps every pixel through one host
// table.  A failure must be an engine error code.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "core/engine_error.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "device/channel.h"
#include "device/exposure_setup.h"
#include "device/film_recorder.h"
#include "device/kcf_table.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"
#include "support/kcf_fixture.h"
#include "support/line_records.h"

namespace {

constexpr int kLineBytes = 2048, kLines = 20;

// One colour pass as the device received it.
struct Pass {
  bool packed;  // the set-up announced packed slices
  std::vector<uint8_t> data;
};

struct FuzzTarget : platform::ScsiTarget {
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  bool identified = false;
  // What the device received.
  std::vector<Pass> passes;
  bool exposing = false, packedFormat = false;
  bool malformed = false;     // a block the protocol has no place for
  int32_t query = -1;         // the item of the last query
  bool colourTables = false;  // the answer to the colour-table query

  void Reset(const uint8_t *d, size_t n) {
    data = d;
    size = n;
    at = 0;
    passes.clear();
    exposing = packedFormat = malformed = colourTables = false;
    query = -1;
  }
  uint8_t Next() { return at < size ? data[at++] : 0; }

  void Received(const uint8_t *cdb, const uint8_t *out, uint32_t outLen) {
    // The block's length is the bytes that follow it, on every transfer.
    if (uint32_t(cdb[3] << 8 | cdb[4]) != outLen) __builtin_trap();
    switch (cdb[5]) {
      case 0x00: {
        if (outLen == 0) {
          malformed = true;
          return;
        }
        const uint8_t code = out[0];
        if (code == kCmdColourTable) {
          // {1, 256 values} or {0}, 16-bit big-endian.
          const bool full = outLen == 1 + kExpPacketSize && out[1] == 0 && out[2] == 1;
          const bool none = outLen == 3 && out[1] == 0 && out[2] == 0;
          if (!full && !none) malformed = true;
          return;
        }
        if (outLen != 5) return;  // another data block
        const int32_t value = ChanGet32(out + 1);
        if (code == kCmdQuery) query = value;
        if (code == kCmdBeginSetup) packedFormat = false;
        if (code == kCmdRasterFormat) packedFormat = value == 1;
        if (code == kCmdStartExposure) {
          if (exposing) malformed = true;
          exposing = true;
        }
        if (code == kCmdEndExposure) exposing = false;
        if (code == kCmdColourPass) {
          if (!exposing) malformed = true;
          passes.push_back({packedFormat, {}});
        }
        return;
      }
      case 0x40:
        if (!exposing || passes.empty())
          malformed = true;
        else
          passes.back().data.insert(passes.back().data.end(), out, out + outLen);
        return;
      case 0x80:
        if (outLen != 0 && outLen != 5) malformed = true;
        return;
      default: malformed = true;
    }
  }

  uint8_t Execute(const uint8_t *cdb, int, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    if (cdb[0] == 0x0A) Received(cdb, out, outLen);
    if (cdb[0] != 0x12 || !in) return 0;
    std::memset(in, 0, inLen);
    const uint32_t n = std::min<uint32_t>(inLen, cdb[4]);
    if ((cdb[5] >> 6) == 1) {
      // The identification: the maker's name, version and notice.
      std::vector<uint8_t> id(200, ' ');
      std::memcpy(id.data(), kMakerName, 13);
      std::memcpy(id.data() + 20, "04.11", 5);
      std::memcpy(id.data() + 37, kFirmwareNotice, 37);
      if (n >= 5) in[4] = uint8_t(id.size());  // what there is to read, whatever this read takes
      for (uint32_t i = 5; i < n && i - 5 < id.size(); ++i) in[i] = id[i - 5];
      *inDone = n;
      return 0;
    }
    if (n >= 5) in[4] = 4;
    if ((cdb[5] >> 6) == 2) {
      if (n >= 9) in[6] = 0xFF;  // plenty of free buffer
    } else {
      for (uint32_t i = 5; i < n && i < 9; ++i) in[i] = at < size ? Next() : (i == 8 ? 1 : 0);
      if (n >= 9 && query == kQueryColourTable) colourTables = ChanGet32(in + 5) != 0;
    }
    *inDone = n;
    return 0;
  }
};

// The band's pixels: runs of 1 to 32 bytes, or (runs) runs that never pay
// packing, so that both the packed and the raw line records are sent.
void FillBand(std::vector<uint8_t> &band, bool runs) {
  for (int row = 0; row < kLines; ++row)
    for (int x = 0; x < kLineBytes; ++x)
      band[size_t(row) * kLineBytes + size_t(x)] =
          uint8_t(runs ? (x >> (row % 6)) * 29 + row * 7 : x * 37 + (x >> 3) + row);
}

// The slot leaves the pixels as they were when the recorder takes colour
// tables, and else maps every pixel through one table.
void CheckMapped(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, bool colourTables) {
  int map[256];
  std::fill(std::begin(map), std::end(map), -1);
  for (size_t i = 0; i < before.size(); ++i) {
    int &m = map[before[i]];
    if (m < 0) m = colourTables ? before[i] : after[i];
    if (after[i] != m) __builtin_trap();
  }
}

// The codes a job can end with.
bool EngineErrorCode(int code) {
  static constexpr int kCodes[] = {
      kErrNoRasterMemory,  kErrOpenRead,       kErrRead,           kErrClose,        kErrColorPattern,
      kErrNoFont,          kErrIncompatible,   kErrWriteInput,     kErrCreate,       kErrHeapExhausted,
      kErrRotMemory,       kErrUnsupported,    kErrRowTooLong,     kErrRasterizer,   kErrTooComplex,
      kErrStopped,         kErrResolution,     kErrNoMinExposure,  kErrCard8BitSlot, kErrFilmMismatch,
      kErrFilmCorrupt,     kErrFilmResolution, kErrOutOfFilm,      kErrArena,        kErrCameraBack,
      kErrRecorderComm,    kErrCommCable,      kErrNotReady,       kErrNotSupported, kErrNoDevice,
      kErrUnrecognized,    kErrRotIndex,       kErrCreateHard,     kErrWriteHard,    kErrCloseHard,
      kErrNoHostRaster,    kErrNoDeviceRaster, kErrNoProgramFile,  kErrSendProgram,  kErrProgramVersion,
      kErrProgramFirmware, kErrServerFirmware, kErrCardUnavailable};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// A pass as received against the band the slot was handed.
void CheckPass(const Pass &p, const std::vector<uint8_t> &band) {
  std::vector<uint8_t> line;
  testsupport::LineRecordReader in(p.data.data(), p.data.size());
  for (int j = 0; j < kLines; ++j) {
    // The slot was handed the band bottom row first.
    const uint8_t *want = band.data() + size_t(kLines - 1 - j) * kLineBytes;
    if (p.packed) {
      if (!in.Next(&line) || line.size() != size_t(kLineBytes)) __builtin_trap();
    } else {
      if (p.data.size() != size_t(kLines) * kLineBytes) __builtin_trap();
      line.assign(p.data.begin() + long(j) * kLineBytes, p.data.begin() + long(j + 1) * kLineBytes);
    }
    if (!std::equal(line.begin(), line.end(), want)) __builtin_trap();
  }
  if (p.packed && !in.AtEnd()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzTarget target;
  static std::vector<uint16_t> record = testsupport::KcfRecordWords(0);
  static bool once = [] {
    platform::OsSetNt(true);
    platform::ScsiAttach(0, 0, 4, &target);
    return true;
  }();
  (void)once;
  if (size < 8) return 0;
  AbortState.store(kAbortRunning);
  JobParamsReset();
  std::memset(&JobState, 0, sizeof JobState);
  JobParams.Resolution = 1 + data[0] % 5;
  JobParams.BalR = int8_t(data[1]) * 8;
  JobParams.BalG = data[2] * 3;
  JobParams.Gamma = data[3] * 17;
  JobParams.Film = data[4];
  std::vector<uint16_t> rec = record;
  const bool withRecord = data[5] & 1;
  rec[KCFW_ColourMode] = uint16_t((data[5] >> 1) % 3);
  rec[KCFW_RecorderType] = uint16_t(1000 + data[6] % 14);
  rec[KCFW_RefGamma] = uint16_t(data[7] * 20);
  rec[KCFW_FilmType] = 3;
  for (int c = 0; c < 3; ++c) rec[KCFW_FactorR + c] = rec[KCFW_ColourMode] && c ? 0 : 100;
  KCFTableSet(withRecord ? rec.data() : nullptr, withRecord ? int(rec.size() * 2) : 0);
  target.Reset(data + 8, size - 8);
  PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, 0x1004);
  RIPSpaceInit(-64);  // the job's arena: the host colour table comes from it

  const bool runs = (data[0] / 5) & 1;
  std::vector<uint8_t> band(size_t(kLineBytes) * kLines), fresh(band.size());
  FillBand(fresh, runs);
  std::vector<std::vector<uint8_t>> handed;  // each pass's band as the slot left it
  std::vector<uint8_t> work(1 << 16);
  const int result = ErrorFrame([&] {
    uint32_t flags = 0;
    DescGetter get = FilmRecorderParams(-1);
    const DeviceDescT *d = get();
    FilmRecorderDevice.ICFRInit(&flags);
    FilmRecorderDevice.CFRStartUp();
    int copies = 2, repeat = 0, transfer = -1;
    while (copies > 0) {
      const int before = copies;
      FilmRecorderDevice.CFRSh(1, JobParams.Resolution, &copies, work.data(), int(work.size()), &repeat);
      for (int p = 0; p < d->NCols; ++p) {
        FilmRecorderDevice.CFR2StPass(JobParams.Resolution, d->Cols[p]);
        band = fresh;
        FilmRecorderDevice.CFRSlice(band.data() + size_t(kLineBytes) * (kLines - 1), -kLineBytes, kLineBytes, kLines,
                                    &transfer, nullptr, nullptr);
        handed.push_back(band);
        FilmRecorderDevice.CFREndPass(d->Cols[p]);
      }
      FilmRecorderDevice.CFRSh(0, JobParams.Resolution, &copies, nullptr, 0, &repeat);
      if (copies == before) break;
    }
    return FilmRecorderDevice.CFRShutDown();
  });
  if (result == 1) {
    if (target.malformed || target.exposing || target.passes.size() != handed.size()) __builtin_trap();
    for (size_t i = 0; i < handed.size(); ++i) {
      CheckMapped(fresh, handed[i], target.colourTables);
      CheckPass(target.passes[i], handed[i]);
    }
  } else if (!EngineErrorCode(result)) {
    __builtin_trap();
  }
  CleanupList(kCleanupClear, nullptr);
  RIPSpaceFree();
  KCFTableSet(nullptr, 0);
  ScsiCloseAll();
  return 0;
}
