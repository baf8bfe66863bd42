// The exposure set-up of the film recorder, shared by the page device and the
// host-raster control (see the header).
#include "device/exposure_setup.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/job_params.h"
#include "device/kcf_table.h"
#include "device/lut_math.h"
#include "device/port_select.h"

// The single recorder session: ExpOpen fills in the channel and the recorder's answers, and the
// set-up, start and end routines work from them.
ExpRecorderT ExpRecorder;

// The first member chooses how TypeMatches compares recorder types, the second is the error raised
// when the record's resolution differs from the job's.
const ExpRulesT ExpRulesPage = {false, kErrFilmResolution};
const ExpRulesT ExpRulesRaster = {true, kErrFilmMismatch};

namespace {

// Query 4 answers 80 while it passes over an entry; a recorder that answers
// 80 for ever must not hold the job, so the reads are bounded.
constexpr int kQueuedErrorReads = 64;
constexpr int32_t kQueuedPassedOver = 80;
constexpr int32_t kQueuedOutOfFilm = -307;

// Whether the channel was opened by ExpOpen and not yet closed: a job that
// failed before connecting must not close a channel that has no transport.
bool connected = false;

const PortDescT *JobPort() { return reinterpret_cast<const PortDescT *>(JobPortDescRoom); }

// Runs from the cleanup node or from the engine's release list, whichever comes first; the
// connected flag is cleared before the channel is let go, so the other finds nothing to do.
void Release() {
  ExpRecorder.state = kExpIdle;
  if (connected) {
    connected = false;
    ChanRelease(&ExpRecorder.chan);
  }
}

void NodeRelease(CleanupNodeT *, int) { Release(); }

// Closes whatever the state: the path of a failed open or set-up.
void CloseNow() {
  if (connected) {
    connected = false;
    ChanClose(&ExpRecorder.chan);
  }
  if (CleanupListed(&ExpRecorder.node)) CleanupList(kCleanupRemove, &ExpRecorder.node);
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int Word(const uint16_t *record, int i) { return record[i]; }

}  // namespace

void ExpOpen(bool linkCheck) {
  ExpRecorderT &r = ExpRecorder;
  ChannelT *ch = &r.chan;
  r.state = kExpIdle;
  r.colourTable = 0;
  r.capabilities = 0;
  r.recorderType = 0;
  // An abort-now that cuts the cleanup run short skips the node: the
  // engine's release list lets the recorder go then.
  static const bool registered = (EngineReleaseRegister(Release), true);
  (void)registered;
  // An earlier connection must be closed before the memset below wipes its channel.
  if (connected) CloseNow();
  r.node.handler = NodeRelease;
  if (!CleanupListed(&r.node)) CleanupList(kCleanupPush, &r.node);

  std::memset(ch, 0, sizeof *ch);
  // Set before the attempt, so that CloseNow also closes a channel whose connection failed
  // halfway.
  connected = true;
  if (!ChanConnect(ch, JobPort())) {
    const int code = ch->error == kChanErrNoIdent ? kErrUnrecognized : kErrCommCable;
    CloseNow();
    EngineRaiseOrReturn(code);
    return;
  }
  // Only the parallel/serial link is asked; bit 0 of the answer must be set for host raster work.
  if (linkCheck && JobPort()->kind == kPortLink) {
    ch->Control1(ch, 3);
    int32_t answer = ChanQuery(ch, kQueryHostRaster);
    ch->Control2(ch, 0);
    if (ch->error || !(answer & 1)) {
      EngineRaiseOrReturn(kErrNoHostRaster);
      return;
    }
  }
  ch->Control1(ch, 1);
  if (ChanQuery(ch, kQueryNotServed) == 1) {
    CloseNow();
    EngineRaiseOrReturn(kErrNotSupported);
    return;
  }
  // These answers steer later steps: ExpCheckExposureTime reads colourTable, and ExpSetupCompute
  // reads the capabilities and the type.
  r.colourTable = ChanQuery(ch, kQueryColourTable) != 0;
  r.capabilities = uint32_t(ChanQuery(ch, kQueryCapabilities));
  r.recorderType = uint16_t(ChanQuery(ch, kQueryRecorderType));
}

void ExpClose() {
  // During an exposure the close is refused and the connection stays as it is.
  if (ExpRecorder.state != kExpIdle) {
    EngineRaiseOrReturn(kErrNotReady);
    return;
  }
  CloseNow();
}

void ExpCheckExposureTime() {
  // A recorder that reports no colour table accepts only an exposure time of 0.
  if (!ExpRecorder.colourTable && JobParams.ExpT != 0) EngineRaiseOrReturn(kErrNoMinExposure);
}

const uint16_t *ExpCalibration() {
  void *rec = KCFTableGet();
  // Null stands both for no record and for a corrupt one whose error returned, so callers go on
  // with the job's own settings.
  if (!rec) return nullptr;
  if (KCFRecordCheck(rec, KCFTableSize()) != 1) {
    EngineRaiseOrReturn(kErrFilmCorrupt);
    return nullptr;
  }
  return static_cast<const uint16_t *>(rec);
}

const uint16_t *ExpCurve(const uint16_t *record, int colour) {
  if (!record) return nullptr;
  // Any colour other than 1 or 2 gets the blue curve.
  return record + (colour == 1 ? KCFW_CurveR : colour == 2 ? KCFW_CurveG : KCFW_CurveB);
}

// ---------------------------------------------------------------------------
// Device description.

namespace {

DeviceDescT Desc;

constexpr DeviceDescT kDescInitial = {3, {1, 2, 3}, 2048, 1365, 0, 0, 1364, 2047, 12048, 8032, 0, 1};

struct ResolutionSizeT {
  uint16_t width, height;
};
// Each height is two thirds of the width, rounded: 4096 * 2 / 3 = 2730.67 gives 2731.
constexpr ResolutionSizeT kResolutionSizes[4] = {{2048, 1365}, {4096, 2731}, {8192, 5461}, {16384, 10923}};

constexpr int kFrameUnits = 12048;     // page units across a full frame
constexpr int kFrameUnitsHigh = 8032;  // and up it
constexpr int kRollFilmUnits = 9900;   // across the 120/220 roll film's frame
constexpr int kRollFilm = 9;           // low four bits of its film code

}  // namespace

DeviceDescT *ExpDescGet() { return &Desc; }

DeviceDescT *ExpDescribe() {
  Desc = kDescInitial;
  const uint16_t *rec = ExpCalibration();
  if (rec) {
    const int width = Word(rec, KCFW_Width);
    // The width is the divisor in units below, so 0 must be refused first.
    if (width <= 0) {
      EngineRaiseOrReturn(kErrFilmCorrupt);
      return &Desc;
    }
    Desc.BPL = uint16_t(width);
    Desc.NLines = uint16_t(Word(rec, KCFW_Height));
    Desc.XMin = int16_t(rec[KCFW_XMin]);
    Desc.YMin = int16_t(rec[KCFW_YMin]);
    Desc.XMax = int16_t(rec[KCFW_XMax]);
    Desc.YMax = int16_t(rec[KCFW_YMax]);
    // Both axes divide by the width, so a unit has the same size across and up. The span is b - a,
    // not a pixel count: 0 to 4095 at width 4096 gives 12045.
    auto units = [width](int a, int b) { return uint16_t((int64_t(kFrameUnits) * (b - a) + width / 2) / width); };
    Desc.LWd = units(Desc.XMin, Desc.XMax);
    Desc.LHt = units(Desc.YMin, Desc.YMax);
    if (Word(rec, KCFW_ColourMode) != 0) {
      // A single pass of colour 0, which the exposure driver renders from the green plane as grey.
      Desc.NCols = 1;
      Desc.Cols[0] = 0;
    }
    return &Desc;
  }
  int code = JobParams.Resolution;
  // A code outside 1 to 4 is described as the smallest size.
  if (code < 1 || code > 4) code = 1;
  const ResolutionSizeT s = kResolutionSizes[code - 1];
  Desc.BPL = s.width;
  Desc.NLines = s.height;
  Desc.LHt = kFrameUnitsHigh;
  Desc.YMin = 0;
  Desc.YMax = int16_t(s.height - 1);
  if ((JobParams.Film & 0xF) == kRollFilm) {
    // The narrower frame is centred: at width 4096, w is 3366, XMin 365 and XMax 3730, which
    // leaves 365 pixels on either side.
    const int w = (3366 * s.width + 2048) / 4096;
    Desc.XMin = int16_t((s.width - w + 1) / 2);
    Desc.XMax = int16_t(Desc.XMin + w - 1);
    Desc.LWd = kRollFilmUnits;
  } else {
    Desc.XMin = 0;
    Desc.XMax = int16_t(s.width - 1);
    Desc.LWd = kFrameUnits;
  }
  return &Desc;
}

// ---------------------------------------------------------------------------
// Exposure set-up.

char ExpCalibrationLetter(int type) {
  // D and G stand twice: type 1011 shares its letter with 1002, and 1012 with 1005.
  static const char kLetters[14] = {'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'D', 'G', 'O'};
  if (type == 0) return 'A';
  if (type >= 1000 && type <= 1013) return kLetters[type - 1000];
  return 0;
}

namespace {

bool TypeMatches(int recorder, int record, const ExpRulesT &rules) {
  if (recorder == record) return true;
  if (rules.typeByLetter) {
    // Types outside the letter table match only themselves.
    const char a = ExpCalibrationLetter(recorder), b = ExpCalibrationLetter(record);
    return a != 0 && a == b;
  }
  // These pairs hold one way only: recorder 1011 takes a record of type 1002, but recorder 1002
  // does not take one of type 1011. The letter rule above works both ways.
  return (recorder == 1011 && record == 1002) || (recorder == 1012 && record == 1005);
}

// Balance normalisation of the basic set-up: the values are brought up so
// that the smallest is at least 25 and down so that the largest is at most
// 400, keeping their ratios, and finally clamped below at 25.  A smallest
// value of 0 or below has no ratio to keep: it is left to the clamp.
void Normalise(int64_t v[3]) {
  // For example {10, 100, 200} is raised to {25, 250, 500}, then lowered to {20, 200, 400}, and
  // the final clamp makes it {25, 200, 400}. The ratios give way only in that last step.
  const int64_t smallest = std::min({v[0], v[1], v[2]});
  if (smallest < 25 && smallest > 0)
    for (int c = 0; c < 3; ++c) v[c] = (v[c] * 25 + smallest / 2) / smallest;
  const int64_t largest = std::max({v[0], v[1], v[2]});
  if (largest > 400)
    for (int c = 0; c < 3; ++c) v[c] = (v[c] * 400 + largest / 2) / largest;
  for (int c = 0; c < 3; ++c)
    if (v[c] < 25) v[c] = 25;
}

bool ResolutionSupported(int code, uint32_t caps) {
  // The two lower resolutions count as supported unless a flag denies them; the two higher ones
  // need a flag that grants them.
  switch (code) {
    case 1: return !(caps & kCapNo2K);
    case 2: return !(caps & kCapNo4K);
    case 3: return (caps & kCap8K) != 0;
    case 4: return (caps & kCap16K) != 0;
    default: return false;
  }
}

}  // namespace

void ExpSetupCompute(ExpSetupT *out, const uint16_t *rec, int resolution, int mirror, const ExpRulesT &rules) {
  ExpRecorderT &r = ExpRecorder;
  // Without a record these balances go out unscaled, with the job's film. With one, each refusal
  // that returns early leaves the values in out at 0.
  const int64_t balance[3] = {JobParams.BalR, JobParams.BalG, JobParams.BalB};
  int64_t v[3] = {balance[0], balance[1], balance[2]};
  *out = ExpSetupT{};
  out->mirror = mirror;
  out->film = JobParams.Film;

  if (rec) {
    const uint16_t *basic = rec + KCFW_FactorR;
    const uint16_t *intensity = rec + KCFW_Intensity;
    const uint16_t *reps = rec + KCFW_Repetition;
    const bool basicPresent = basic[0] || basic[1] || basic[2];
    const bool extendedPresent = intensity[0] || intensity[1] || intensity[2];
    // The recorder is asked only when the record holds intensities, so other records cause no
    // query.
    bool extended = extendedPresent && ChanQuery(&r.chan, kQueryExtended) != 0;
    // On these two types a repetition of 1 in any colour rules the extended set-up out; the record
    // must then have basic factors.
    if (extended && (r.recorderType == 1003 || r.recorderType == 1004) &&
        (reps[0] == 1 || reps[1] == 1 || reps[2] == 1))
      extended = false;
    if (!extended && !basicPresent) {
      EngineRaiseOrReturn(kErrFilmMismatch);
      return;
    }
    const int mode = Word(rec, KCFW_ColourMode);
    if (mode == 1 && !(r.capabilities & kCapSingleColour)) {
      EngineRaiseOrReturn(kErrFilmMismatch);
      return;
    }
    if (mode != 0) {
      // One pass for all colours: the luminance of the balance, times the
      // factor of the first colour the record gives.
      const uint16_t *factors = extended ? intensity : basic;
      int c = 0;
      while (c < 3 && factors[c] == 0) ++c;
      if (c == 3) {
        EngineRaiseOrReturn(kErrFilmCorrupt);
        return;
      }
      out->passColour = c + 1;
      // The weights add up to 100, so balances of 100 return the factor itself. Balances 100, 50,
      // 100 with a factor of 120 give (7050 * 120 + 5000) / 10000 = 85.
      int64_t value = ((30 * balance[0] + 59 * balance[1] + 11 * balance[2]) * factors[c] + 5000) / 10000;
      // The same limits as in Normalise; extended values are not limited here.
      if (!extended) value = std::clamp<int64_t>(value, 25, 400);
      v[0] = v[1] = v[2] = value;
    } else if (extended) {
      // The balance is a percentage, rounded to nearest: intensity 80 at balance 150 gives 120.
      for (int c = 0; c < 3; ++c) v[c] = (int64_t(intensity[c]) * balance[c] + 50) / 100;
    } else {
      for (int c = 0; c < 3; ++c) v[c] = (int64_t(basic[c]) * balance[c] + 50) / 100;
      Normalise(v);
    }
    out->extended = extended;
    out->colourMode = mode;
    // The two mirror settings cancel out when both are 1.
    out->mirror = Word(rec, KCFW_Mirror) ^ mirror;
    if (!TypeMatches(r.recorderType, Word(rec, KCFW_RecorderType), rules)) {
      EngineRaiseOrReturn(kErrFilmMismatch);
      return;
    }
    // The record counts resolutions from 0, so job code 2 matches a stored 1.
    if (resolution - 1 != Word(rec, KCFW_Resolution)) {
      EngineRaiseOrReturn(rules.resolutionError);
      return;
    }
    out->film = Word(rec, KCFW_FilmType);
    for (int c = 0; c < 3; ++c) out->reps[c] = reps[c];
    out->backType = Word(rec, KCFW_BackType);
  }
  // The products are 64-bit; values beyond 32 bits are held at the limit instead of wrapping.
  for (int c = 0; c < 3; ++c) out->values[c] = Clamp32(v[c]);
  // Checked with or without a record, and last, so that a mismatch with the record is reported
  // first.
  if (!ResolutionSupported(resolution, r.capabilities)) EngineRaiseOrReturn(kErrResolution);
}

void ExpStart(const ExpSetupT &s, int resolution, int rasterFormat, int exposureTime) {
  ChannelT *ch = &ExpRecorder.chan;
  const int index = resolution - 1;
  int result;
  if (s.extended)
    result = FRSetupExtended(ch, s.values[0], s.values[1], s.values[2], s.reps[0], s.reps[1], s.reps[2], s.backType,
                             index, s.mirror, rasterFormat, exposureTime);
  else
    result =
        FRSetupBasic(ch, s.film, index, s.mirror, s.values[0], s.values[1], s.values[2], rasterFormat, exposureTime);
  if (result != 1) {
    // Any result not listed here counts as not ready.
    const int code = result == 2    ? kErrOutOfFilm
                     : result == 3  ? kErrCameraBack
                     : result == -1 ? kErrRecorderComm
                                    : kErrNotReady;
    CloseNow();
    EngineRaiseOrReturn(code);
    return;
  }
  // Set only once the recorder has accepted the set-up; from here on ExpClose refuses to close.
  ExpRecorder.state = kExpOpen;
  char ident[18];
  ChanReadString(ch, ident, sizeof ident);
  NativeDevice = std::memcmp(ident, kMakerName, 13) == 0 ? 1 : 0;
}

int ExpEnd() {
  ChannelT *ch = &ExpRecorder.chan;
  ExpRecorder.state = kExpEnding;
  int err = 0, recErr = 0, recWarn = 0;
  if (FREndExposure(ch, &err, &recErr, &recWarn)) {
    ExpRecorder.state = kExpIdle;
    return 1;
  }
  int32_t answer = kQueuedPassedOver;
  // Reading stops at the first answer other than 80, at a channel error or after 64 reads. If 80
  // is still the answer then, the job gets kErrNotReady.
  for (int i = 0; i < kQueuedErrorReads && answer == kQueuedPassedOver && !ch->error; ++i) {
    PollPoint();
    answer = ChanQuery(ch, kQueryQueuedError);
  }
  if (ch->error)
    EngineRaiseOrReturn(kErrRecorderComm);
  else if (answer == kQueuedOutOfFilm)
    EngineRaiseOrReturn(kErrOutOfFilm);
  else
    EngineRaiseOrReturn(kErrNotReady);
  return 0;
}

// ---------------------------------------------------------------------------
// Colour tables.

bool ExpColourTable(const uint16_t *rec, int colour, uint16_t table[256]) {
  uint16_t mapped[256];
  // The factor 257 spreads the index over the full 16-bit range: 1 becomes 257 and 255 becomes
  // 65535.
  for (int i = 0; i < 256; ++i) mapped[i] = uint16_t(i * 257);
  // A record without a usable reference gamma counts as no record.
  const int reference = rec ? KCFReferenceGamma(rec) : 0;
  // The curve works on a local copy, so a failure leaves the caller's table untouched.
  if (!GammaCurveApply(JobParams.Gamma, reference, ExpCurve(rec, colour), mapped)) return false;
  std::memcpy(table, mapped, sizeof mapped);
  return true;
}

void ExpPacket(const uint16_t table[256], uint8_t packet[kExpPacketSize]) {
  packet[0] = 0;
  packet[1] = 1;
  for (int i = 0; i < 256; ++i) {
    // High byte first: an entry of 0x1234 is sent as 0x12, 0x34. With the two leading bytes the
    // packet takes 514 bytes.
    packet[2 + 2 * i] = uint8_t(table[i] >> 8);
    packet[3 + 2 * i] = uint8_t(table[i]);
  }
}
