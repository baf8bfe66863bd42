// The film-recorder device through a whole exposure against a SCSI device
// that identifies itself as the maker's recorder and then answers every read
// with bytes from the fuzzer (capabilities, recorder type, set-up answers,
// errors at the end).  The fuzzer's first bytes also choose the job's
// resolution, balance, gamma and a calibration record's colour mode and
// factors.  Nothing may crash, overrun or hang; every failure ends in an
// engine error.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "device/channel.h"
#include "device/film_recorder.h"
#include "device/kcf_table.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"
#include "support/kcf_fixture.h"

namespace {

struct FuzzTarget : platform::ScsiTarget {
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  bool identified = false;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  uint8_t Execute(const uint8_t *cdb, int, const uint8_t *, uint32_t, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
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
    }
    *inDone = n;
    return 0;
  }
};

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
  target.data = data + 8;
  target.size = size - 8;
  target.at = 0;
  PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, 0x1004);
  RIPSpaceInit(-64);  // the job's arena: the host colour table comes from it

  std::vector<uint8_t> band(size_t(2048) * 20, 0x55);
  std::vector<uint8_t> work(1 << 16);
  ErrorFrame([&] {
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
        FilmRecorderDevice.CFRSlice(band.data() + 2048 * 19, -2048, 2048, 20, &transfer, nullptr, nullptr);
        FilmRecorderDevice.CFREndPass(d->Cols[p]);
      }
      FilmRecorderDevice.CFRSh(0, JobParams.Resolution, &copies, nullptr, 0, &repeat);
      if (copies == before) break;
    }
    return FilmRecorderDevice.CFRShutDown();
  });
  CleanupList(kCleanupClear, nullptr);
  RIPSpaceFree();
  KCFTableSet(nullptr, 0);
  ScsiCloseAll();
  return 0;
}
