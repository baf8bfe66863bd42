#include "simulator/film_recorder.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/default_hardware.h"
#include "platform/maker_identity.h"
#include "platform/system_root.h"
#include "simulator/frame_store.h"

namespace sim {

namespace {

// The identification of the maker's devices: maker name (bytes 0-12), model
// (13-19; the debugger says " SDBUG "), firmware version text (20-24),
// firmware date (25-36) and the firmware notice (37-73).
constexpr char kModel[] = " KFPRO ";  // no digit: the version is the first number
constexpr char kDebuggerModel[] = " SDBUG ";
constexpr char kServerModel[] = " KFR/R ";
constexpr char kDate[] = " 1997-11-04 ";
static_assert(sizeof kModel - 1 == 7 && sizeof kDebuggerModel - 1 == 7 && sizeof kServerModel - 1 == 7 &&
              sizeof kDate - 1 == 12);

constexpr char kUnknownIdent[] = "ACME DIGITAL TAPE UNIT DT-40 REV 2.1";

// Test hook, off unless asked for: WINCORVAD_SIM_EXIT_AFTER_FRAME=N ends the
// process at once (no clean-up, as a kill) right after the N-th frame this
// process stored, before the engine hears of it.
void ExitAfterFrameForTests() {
  static std::atomic<int> stored{0};
  static const int exitAfter = [] {
    const char *v = std::getenv("WINCORVAD_SIM_EXIT_AFTER_FRAME");
    return v ? std::atoi(v) : 0;
  }();
  if (exitAfter > 0 && ++stored == exitAfter) _exit(86);
}

constexpr int kIdentLength = 200;
constexpr int kHeights[4] = {1365, 2731, 5461, 10923};

// Error codes the device reports through query 1.
constexpr int kErrOverrun = 21;      // data beyond the free buffer
constexpr int kErrNoExposure = 22;   // lines outside an exposure or a pass
constexpr int kErrNotReady = 23;     // exposure started while not ready
constexpr int kErrNotStored = 24;    // the frame could not be written
constexpr int kErrOutOfFilm = -307;  // query 4
// What the recorder says when it is not ready (a host's log shows it).
constexpr const char *kNotReadyReason = "the film recorder is not ready";

int32_t Be32(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

FilmRecorder::FilmRecorder() : FilmRecorder(RecorderSettings{}) {}

FilmRecorder::FilmRecorder(const RecorderSettings &s) : s_(s), server_(s.server) {
  for (int i = 0; i < 256; ++i) table_[i] = static_cast<uint8_t>(i);
  SweepOutputDir();
}

void FilmRecorder::SweepOutputDir() {
  if (!s_.writePng) return;
  const std::string dir = OutputDir();
  if (dir == sweptDir_) return;
  sweptDir_ = dir;
  SweepStaleTemporaries(dir);
}

std::string FilmRecorder::OutputDir() const {
  return s_.outputDir.empty() ? platform::SystemPath("film") : s_.outputDir;
}

void FilmRecorder::Note(const std::string &line) {
  // The transcript stays bounded: data is summarised per pass, and in a long
  // session the oldest half is dropped (the frames' files keep their part).
  constexpr size_t kMaxLines = 100000;
  if (transcript_.size() >= kMaxLines) {
    const size_t drop = kMaxLines / 2;
    transcript_.erase(transcript_.begin(), transcript_.begin() + drop);
    transcriptMark_ = transcriptMark_ > drop ? transcriptMark_ - drop : 0;
  }
  transcript_.push_back(line);
}

const std::vector<uint8_t> &FilmRecorder::Identification() {
  ident_.assign(kIdentLength, 0);
  auto put = [&](int at, const char *text, size_t n) { std::memcpy(ident_.data() + at, text, n); };
  switch (s_.personality) {
    case Personality::kMaker:
    case Personality::kDebugger:
    case Personality::kServer: {
      put(0, platform::kMakerName, 13);
      put(13,
          s_.personality == Personality::kDebugger ? kDebuggerModel
          : s_.personality == Personality::kServer ? kServerModel
                                                   : kModel,
          7);
      char version[6] = "     ";
      std::memcpy(version, s_.firmware.data(), std::min<size_t>(5, s_.firmware.size()));
      put(20, version, 5);
      put(25, kDate, 12);
      put(37, platform::kFirmwareNotice, 37);
      break;
    }
    case Personality::kPrinter: put(0, platform::kPrinterBanner, 154); break;
    case Personality::kUnknown: put(0, kUnknownIdent, sizeof kUnknownIdent - 1); break;
  }
  return ident_;
}

void FilmRecorder::StandardInquiry(uint8_t out[36]) const {
  std::memset(out, ' ', 36);
  out[0] = 3;  // processor device
  out[1] = 0;
  out[2] = 2;  // SCSI-2
  out[3] = 2;  // response data format
  out[4] = 31;
  out[5] = out[6] = out[7] = 0;
  auto put = [&](int at, const std::string &text, size_t room) {
    std::memcpy(out + at, text.data(), std::min(text.size(), room));
  };
  switch (s_.personality) {
    case Personality::kMaker:
    case Personality::kServer:  // the same recorder, its interface running the server
      put(8, "KESTREL KFPRO", 24);
      break;
    case Personality::kDebugger: put(8, "KESTREL SDBUG", 24); break;
    case Personality::kPrinter: put(8, "KESTREL LINE PRINTER IF", 24); break;
    case Personality::kUnknown: put(8, "ACME    DT-40", 24); break;
  }
  put(32, s_.firmware, 4);
}

void FilmRecorder::Drain() {
  uint32_t d = s_.drainPerPoll ? s_.drainPerPoll : fill_;
  fill_ -= std::min(fill_, d);
}

uint8_t FilmRecorder::Execute(const uint8_t *cdb, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                              uint32_t *inDone) {
  if (inDone) *inDone = 0;
  if (!cdb) return 2;
  if (s_.silent) return 2;
  switch (cdb[0]) {
    case kBlockReadyTest:
      Drain();
      if (s_.notReadyTests > 0) {
        --s_.notReadyTests;
        return 2;
      }
      // Ready while a largest plain write (16 KB) still fits.
      return fill_ + 16384 <= s_.bufferSize ? 0 : 2;
    case kBlockRead: {
      uint32_t done = 0;
      uint8_t st = Read(cdb[5] >> 6, cdb[4], in, inLen, &done);
      if (inDone) *inDone = done;
      return st;
    }
    case kBlockWrite:
    case kBlockStreamed: {
      if (s_.busyWrites > 0) {
        --s_.busyWrites;
        return 8;
      }
      uint32_t len = static_cast<uint32_t>(cdb[3]) << 8 | cdb[4];
      if (cdb[0] == kBlockStreamed) len = outLen;
      if (len > outLen) {
        Note("write block announces " + std::to_string(len) + " bytes, " + std::to_string(outLen) + " came");
        len = outLen;
      }
      return Write(cdb[5], out, len);
    }
    default: Note("unknown block " + std::to_string(cdb[0])); return 2;
  }
}

uint8_t FilmRecorder::Read(int mode, uint32_t alloc, uint8_t *in, uint32_t inLen, uint32_t *inDone) {
  uint32_t n = std::min(alloc, inLen);
  if (!in || n == 0) return 0;
  std::memset(in, 0, n);
  in[0] = static_cast<uint8_t>(mode);
  const uint32_t room = n > 5 ? n - 5 : 0;
  const uint8_t *src = nullptr;
  uint32_t avail = 0;
  bool consume = false;
  uint8_t status[4];
  const bool printer = s_.personality == Personality::kPrinter;
  switch (mode) {
    case kReadIdent:
      src = Identification().data();
      avail = kIdentLength;
      break;
    case kReadStatus: {
      Drain();
      uint32_t free = s_.bufferSize > fill_ ? s_.bufferSize - fill_ : 0;
      if (ServerActive()) free = s_.memory;  // the server keeps a whole job in memory
      free = std::min<uint32_t>(free, 0xFFFFFF);
      status[0] = exposing_ ? 1 : 0;
      status[1] = free >> 16;
      status[2] = free >> 8;
      status[3] = free;
      src = status;
      avail = 4;
      break;
    }
    case kReadAnswer:
    case kReadPrinter:
      // The maker's device answers in mode 0, the printer interface in mode 3.
      if ((mode == kReadPrinter) == printer) {
        src = answer_.data.data() + answer_.pos;
        avail = static_cast<uint32_t>(answer_.data.size() - answer_.pos);
        consume = true;
      }
      break;
  }
  uint32_t count = std::min<uint32_t>(avail, 250);
  if (n >= 5) in[4] = static_cast<uint8_t>(count);
  uint32_t give = std::min(count, room);
  if (give) std::memcpy(in + 5, src, give);
  if (consume && room) answer_.pos += give;
  *inDone = n;
  return 0;
}

uint8_t FilmRecorder::Write(int kind, const uint8_t *p, uint32_t len) {
  switch (kind) {
    case kWriteCommand:
      if (len == 0 || !p) {
        Note("empty command block");
        return 2;
      }
      CommandOrBlock(p, len);
      return 0;
    case kWriteData:
      if (len && p && ServerActive()) {
        dataBytes_ += len;
        server_.Data(p, len);
      } else if (len && p) {
        Data(p, len);
      }
      return 0;
    case kWriteControl:
      if (len == 0) return 0;  // the announcing block of the SCSI control form
      if (len != 5 || !p) {
        Note("control block of " + std::to_string(len) + " bytes");
        return 2;
      }
      Control(p[0], Be32(p + 1));
      return 0;
    default: Note("write block of kind " + std::to_string(kind)); return 2;
  }
}

void FilmRecorder::Control(int op, int32_t value) {
  Note("control " + std::to_string(op) + " " + std::to_string(value));
  switch (op) {
    case kControlService:
      service_ = value;
      answer_ = Answer{};
      break;
    case kControlEnd: service_ = kServiceNone; break;
    case kControlAbandon:
      Abandon();
      service_ = kServiceNone;
      break;
    default: break;
  }
}

void FilmRecorder::CommandOrBlock(const uint8_t *p, uint32_t len) {
  const int code = p[0];
  // Data blocks: the colour table, the diagnostics pattern and program
  // records by their code whatever their length; the query with data carries
  // its item first; the echo and downloader blocks are commands when they
  // hold exactly a value.
  if (code == kCmdColourTable) {
    ColourTable(p + 1, len - 1);
  } else if (code == kCmdDiagPattern) {
    Note("diagnostics pattern " + std::to_string(len - 1) + " bytes");
    // Behind the opening value: the brightness (tenths) and the seconds.
    if (len >= 13)
      Note("diagnostics pattern brightness " + std::to_string(Be32(p + 5)) + " seconds " + std::to_string(Be32(p + 9)));
  } else if (code >= kProgramRecordFirst && code <= kProgramRecordLast) {
    for (uint32_t i = 1; i < len; ++i) programSum_ += p[i];
    Note("program record " + std::to_string(code) + " " + std::to_string(len - 1) + " bytes");
  } else if (code == kCmdQuery) {
    int32_t item = len >= 5 ? Be32(p + 1) : 0;
    Query(item, len > 5 ? p + 5 : nullptr, len > 5 ? len - 5 : 0);
  } else if (len == 5) {
    Command(code, Be32(p + 1));
  } else if (code == kCmdPassMarker) {
    echoCount_ += static_cast<int32_t>(len - 1);
  } else if (code == kCmdProgram) {
    // The downloaded program's software version: {32 as s32, text}.
    if (len > 5 && Be32(p + 1) == kProgramVersionTag)
      s_.serverVersion.assign(reinterpret_cast<const char *>(p + 5), len - 5);
    Note("software version " + s_.serverVersion);
  } else {
    Note("data block " + std::to_string(code) + " " + std::to_string(len - 1) + " bytes");
  }
}

bool FilmRecorder::ServerActive() const {
  return s_.personality == Personality::kServer && service_ == kServiceServer && !s_.serverVersion.empty();
}

void FilmRecorder::SetAnswer32(int32_t v) {
  answer_.data = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  answer_.pos = 0;
}

void FilmRecorder::SetAnswerText(const std::string &text) {
  answer_.data.assign(text.begin(), text.end());
  answer_.pos = 0;
}

int32_t FilmRecorder::QueryValue(int32_t item) {
  switch (item) {
    case kQueryReady:
      if (s_.filmCount <= 0) return 2;
      if (s_.backMissing) return 3;
      if (!s_.ready) platform::ReportDeviceFault(kNotReadyReason);
      return s_.ready ? 1 : 0;
    case kQueryError: return lastError_;
    case kQueryWarning: return lastWarning_;
    case kQueryQueuedError: {
      int32_t e = queuedError_;
      queuedError_ = 0;
      return e;
    }
    case kQueryCapabilities: return static_cast<int32_t>(s_.capabilities);
    case kQueryExtended: return s_.extended;
    case kQueryRecorderType: return s_.recorderType;
    case kQueryColourTable: return s_.colourTable;
    case kQueryNotServed: return s_.notServed;
    case kQueryProgramErrors: return s_.programErrors;
    case kQueryChecksum: {
      // Each file is verified on its own: the sum starts afresh once read.
      const auto sum = static_cast<int32_t>(programSum_);
      programSum_ = 0;
      return sum;
    }
    case kQueryMemory: return static_cast<int32_t>(s_.memory);
    case kQueryProcessor: return s_.processor;
    case kQueryEchoRate: return std::max<int32_t>(1, echoCount_ / 1024);
    case kQueryHostRaster: return service_ == kServiceLinkCheck && s_.hostRaster ? 1 : 0;
    default: return 0;
  }
}

void FilmRecorder::Query(int32_t item, const uint8_t *data, uint32_t len) {
  if (item == kQueryEcho) {  // the data comes back as the answer
    answer_.data.assign(data, data + len);
    answer_.pos = 0;
    if (s_.corruptEcho && !answer_.data.empty()) answer_.data[answer_.data.size() / 2] ^= 0x10;
    return;
  }
  if (item == kQueryServerVersion) {
    Note("query " + std::to_string(item) + " -> \"" + s_.serverVersion + "\"");
    SetAnswerText(s_.serverVersion);
    return;
  }
  if (ServerActive() && item == kQueryRequestTable) {
    Note("query 83 -> " + std::to_string(server_.Requests().size()) + " bytes");
    answer_.data = server_.Requests();
    answer_.pos = 0;
    return;
  }
  if (ServerActive() && (item == kQueryServerStatus || item == kQueryServerProgress)) {
    const int32_t v = item == kQueryServerStatus ? server_.Status() : server_.Progress();
    Note("query " + std::to_string(item) + " -> " + std::to_string(v));
    SetAnswer32(v);
    return;
  }
  // The server's own items find no server to answer them.
  const bool serverItem = item == kQueryError || item == kQueryProcessor;
  const bool recorderInterface = s_.personality == Personality::kMaker || s_.personality == Personality::kServer;
  if (serverItem && service_ == kServiceServer && recorderInterface && s_.serverVersion.empty()) {
    Note("query " + std::to_string(item) + " -> no server");
    SetAnswerText("");
    return;
  }
  int32_t v = QueryValue(item);
  Note("query " + std::to_string(item) + " -> " + std::to_string(v));
  SetAnswer32(v);
}

void FilmRecorder::Command(int code, int32_t value) {
  Note("command " + std::to_string(code) + " " + std::to_string(value));
  // The set-up's values of each colour: red, green, blue on three codes.
  for (auto [first, values] :
       {std::pair{kCmdBalanceRed, balance_}, {kCmdIntensityRed, intensity_}, {kCmdRepeatRed, repeats_}})
    if (code >= first && code < first + 3) {
      values[code - first] = value;
      lightStale_ = true;
      return;
    }
  switch (code) {
    case kCmdBeginSetup:
      rasterFormat_ = -1;
      exposureTime_ = -1;
      for (int c = 0; c < 3; ++c) balance_[c] = 100, intensity_[c] = -1, repeats_[c] = 1;
      lightStale_ = true;
      lastError_ = lastWarning_ = 0;
      break;
    case kCmdResolution: resIndex_ = value >= 0 && value <= 3 ? value : 0; break;
    case kCmdFilm: film_ = value; break;
    case kCmdStartExposure: BeginExposure(); break;
    case kCmdEndExposure: EndExposure(); break;
    case kCmdMirror: mirror_ = value; break;
    case kCmdPass: SelectPass(value); break;
    case kCmdPassBoundary: EndPass(); break;
    case kCmdPassMarker:  // recorders with capability bit 6: the selected pass's lines follow
      break;
    case kCmdRasterFormat:
      // Also between passes of a running exposure: the next pass's lines
      // come in that format.
      rasterFormat_ = value;
      if (exposing_) current_.compressed = value == 1;
      break;
    case kCmdExposureTime: exposureTime_ = value; break;
    case kCmdEchoBegin: echoCount_ = 0; break;
    case kCmdServerPhase:
      if (ServerActive()) Note(server_.Phase(value));
      break;
    case kCmdProgram:
      if (value == kProgramAbandon) programSum_ = 0;
      break;
    default: break;  // back type, server and downloader codes
  }
}

void FilmRecorder::ColourTable(const uint8_t *p, uint32_t len) {
  // {u16 1, 256 x u16} big-endian: each entry's high byte is the exposure
  // value; {u16 0} switches the table off.
  if (len >= 514 && p[0] == 0 && p[1] == 1) {
    for (int i = 0; i < 256; ++i) table_[i] = p[2 + 2 * i];
    tableSet_ = true;
    Note("colour table");
  } else {
    for (int i = 0; i < 256; ++i) table_[i] = static_cast<uint8_t>(i);
    tableSet_ = false;
    Note("colour table off");
  }
  lightStale_ = true;
}

void FilmRecorder::BeginExposure() {
  if (QueryValue(0) != 1) {
    lastError_ = kErrNotReady;
    Note("exposure refused: not ready");
    platform::ReportDeviceFault(kNotReadyReason);
    return;
  }
  exposing_ = true;
  width_ = 2048 << resIndex_;
  height_ = kHeights[resIndex_];
  current_ = Frame{};
  current_.width = width_;
  current_.height = height_;
  current_.resIndex = resIndex_;
  current_.film = film_;
  current_.mirror = mirror_;
  current_.exposureTime = exposureTime_;
  current_.compressed = rasterFormat_ == 1;
  for (auto &pl : planes_) {
    if (s_.keepFrames || s_.writePng)
      pl.assign(static_cast<size_t>(width_) * height_, 0);
    else
      pl.clear();
  }
  line_.assign(width_, 0);
  prevLine_.assign(width_, 0);
  pass_ = -1;
  droppedNoted_ = false;
  lastError_ = lastWarning_ = 0;
}

void FilmRecorder::Abandon() {
  if (exposing_) Note("exposure abandoned");
  exposing_ = false;
  pass_ = -1;
  for (auto &pl : planes_) pl = {};
  fill_ = 0;
}

void FilmRecorder::SelectPass(int colour) {
  EndPass();
  if (!exposing_) {
    Note("pass selected outside an exposure");
    return;
  }
  pass_ = colour >= 0 && colour <= 3 ? colour : 3;
  row_ = 0;
  passBytes_ = 0;
  lineFill_ = 0;
  countHave_ = 0;
  haveRecord_ = false;
  std::fill(prevLine_.begin(), prevLine_.end(), 0);
}

void FilmRecorder::EndPass() {
  if (pass_ < 0) return;
  if (lineFill_ || countHave_ || haveRecord_) Note("pass ends inside a line");
  Note("pass " + std::to_string(pass_) + ": " + std::to_string(row_) + " lines, " + std::to_string(passBytes_) +
       " bytes");
  pass_ = -1;
}

void FilmRecorder::Data(const uint8_t *p, uint32_t len) {
  dataBytes_ += len;
  fill_ += len;
  if (fill_ > s_.bufferSize) {
    ++overruns_;
    lastError_ = kErrOverrun;
    Note("buffer overrun by " + std::to_string(fill_ - s_.bufferSize) + " bytes");
    fill_ = s_.bufferSize;
  }
  if (!exposing_ || pass_ < 0) {
    if (!droppedNoted_) Note("data outside a pass dropped");
    droppedNoted_ = true;
    if (exposing_) lastError_ = kErrNoExposure;
    return;
  }
  passBytes_ += len;
  const uint32_t w = static_cast<uint32_t>(width_);
  uint32_t i = 0;
  if (!current_.compressed) {
    // Raw lines of the frame's width, joined across writes.
    while (i < len) {
      uint32_t take = std::min(len - i, w - lineFill_);
      std::memcpy(line_.data() + lineFill_, p + i, take);
      lineFill_ += take;
      i += take;
      if (lineFill_ == w) LineDone();
    }
    return;
  }
  // Records: a signed 16-bit big-endian count, then PackBits data (count > 0),
  // raw bytes (count < 0, -count of them) or nothing (0: the previous line).
  while (i < len) {
    if (!haveRecord_) {
      countBytes_[countHave_++] = p[i++];
      if (countHave_ < 2) continue;
      countHave_ = 0;
      int16_t c = static_cast<int16_t>(countBytes_[0] << 8 | countBytes_[1]);
      if (c == 0) {
        StoreLine(prevLine_.data());
        continue;
      }
      haveRecord_ = true;
      recordPacked_ = c > 0;
      recordLeft_ = c > 0 ? c : -static_cast<int32_t>(c);
      packed_.clear();
      lineFill_ = 0;
      continue;
    }
    uint32_t take = std::min<uint32_t>(len - i, static_cast<uint32_t>(recordLeft_));
    // A packed record that lies whole in this write is unpacked where it
    // is; one cut across writes is gathered first.
    const uint8_t *record = nullptr;
    uint32_t recordBytes = 0;
    if (recordPacked_) {
      if (packed_.empty() && take == static_cast<uint32_t>(recordLeft_)) {
        record = p + i;
        recordBytes = take;
      } else {
        packed_.insert(packed_.end(), p + i, p + i + take);
      }
    } else {
      uint32_t fit = lineFill_ < w ? std::min(take, w - lineFill_) : 0;
      std::memcpy(line_.data() + lineFill_, p + i, fit);
      lineFill_ += fit;
    }
    i += take;
    recordLeft_ -= static_cast<int32_t>(take);
    if (recordLeft_ == 0) {
      haveRecord_ = false;
      if (recordPacked_) {
        if (!record) {
          record = packed_.data();
          recordBytes = static_cast<uint32_t>(packed_.size());
        }
        lineFill_ = Unpack(record, recordBytes);
      }
      std::fill(line_.begin() + lineFill_, line_.end(), 0);
      LineDone();
    }
  }
}

// The device's own unpacker: never reads or writes past its buffers.
// Answers the bytes of the line it filled.  Short packets, the usual ones
// of a photograph, are moved 16 bytes at a time where both buffers have the
// room: the bytes past the packet are written over by the next packet or by
// the line's end.
uint32_t FilmRecorder::Unpack(const uint8_t *src, uint32_t sn) {
  const uint32_t w = static_cast<uint32_t>(width_);
  uint8_t *line = line_.data();
  uint32_t si = 0, di = 0;
  while (si < sn && di < w) {
    int h = static_cast<int8_t>(src[si++]);
    if (h >= 0) {
      uint32_t n = std::min<uint32_t>(h + 1, sn - si);
      uint32_t fit = std::min(n, w - di);
      if (fit <= 16 && sn - si >= 16 && w - di >= 16)
        std::memcpy(line + di, src + si, 16);
      else
        std::memcpy(line + di, src + si, fit);
      di += fit;
      si += n;
    } else if (h != -128 && si < sn) {
      // Repeats of the same byte back to back (a long run comes in
      // packets of 128) are filled at once.
      const uint8_t v = src[si++];
      uint32_t count = 1 - h;
      while (si + 1 < sn && src[si + 1] == v && static_cast<int8_t>(src[si]) < 0 && src[si] != 0x80 && di + count < w) {
        count += 1 - static_cast<int8_t>(src[si]);
        si += 2;
      }
      uint32_t fit = std::min<uint32_t>(count, w - di);
      if (fit <= 16 && w - di >= 16)
        std::memset(line + di, v, 16);
      else
        std::memset(line + di, v, fit);
      di += fit;
    }
  }
  return di;
}

// A line received whole: stored, and kept as the line a repeat record sends.
void FilmRecorder::LineDone() {
  StoreLine(line_.data());
  line_.swap(prevLine_);
}

int64_t FilmRecorder::LightPercent(int c) const {
  // Past 25500 % every value but 0 is full light: larger ones count as that.
  constexpr int64_t kFull = 25500;
  const int64_t percent = std::clamp<int64_t>(intensity_[c] >= 0 ? intensity_[c] : balance_[c], 0, kFull);
  return std::min(kFull, percent * std::clamp(repeats_[c], 0, 255));
}

void FilmRecorder::MakeLight() {
  if (!lightStale_) return;
  lightStale_ = false;
  for (int c = 0; c < 3; ++c) {
    const int64_t percent = LightPercent(c);
    lightPlain_[c] = percent == 100 && !tableSet_;
    for (int v = 0; v < 256; ++v)
      light_[c][v] = static_cast<uint8_t>(std::min<int64_t>(255, (table_[v] * percent + 50) / 100));
  }
}

void FilmRecorder::StoreLine(const uint8_t *line) {
  lineFill_ = 0;
  if (row_ >= height_) {
    ++row_;
    return;
  }
  MakeLight();
  const size_t at = static_cast<size_t>(row_) * width_;
  const int first = pass_ == 3 ? 0 : pass_, last = pass_ == 3 ? 2 : pass_;
  for (int c = first; c <= last; ++c) {
    current_.linesReceived[c]++;
    if (planes_[c].empty()) continue;
    uint8_t *dst = planes_[c].data() + at;
    if (lightPlain_[c]) {
      std::memcpy(dst, line, width_);
    } else {
      const uint8_t *light = light_[c];
      for (int x = 0; x < width_; ++x) dst[x] = light[line[x]];
    }
  }
  ++row_;
}

void FilmRecorder::EndExposure() {
  if (!exposing_) {
    Note("end outside an exposure");
    return;
  }
  EndPass();
  exposing_ = false;
  s_.filmCount--;
  if (s_.filmCount <= 0) queuedError_ = kErrOutOfFilm;
  if (s_.recorderError) lastError_ = s_.recorderError;
  if (s_.recorderWarning) lastWarning_ = s_.recorderWarning;
  WriteFrame();
  transcriptMark_ = transcript_.size();
  frames_.push_back(std::move(current_));
  current_ = Frame{};
  for (auto &pl : planes_) pl = {};
}

void FilmRecorder::WriteFrame() {
  Frame &f = current_;
  const int w = f.width, h = f.height;
  if (planes_[0].empty()) {
    Note("frame " + std::to_string(frames_.size() + 1) + " exposed, not stored");
    return;
  }
  // Mirror 0: the first line received lies at the bottom of the film.
  const bool fromBottom = f.mirror == 0;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  auto rowAt = [&](int y) -> const uint8_t * {
    const size_t at = static_cast<size_t>(fromBottom ? h - 1 - y : y) * w;
    for (int x = 0; x < w; ++x) {
      row[3 * x] = planes_[0][at + x];
      row[3 * x + 1] = planes_[1][at + x];
      row[3 * x + 2] = planes_[2][at + x];
    }
    return row.data();
  };
  uLong crc = crc32(0, nullptr, 0);
  if (s_.keepFrames) f.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t *r = rowAt(y);
    crc = crc32(crc, r, static_cast<uInt>(row.size()));
    if (s_.keepFrames) std::memcpy(f.rgb.data() + static_cast<size_t>(y) * w * 3, r, row.size());
  }
  f.crc = static_cast<uint32_t>(crc);
  if (!s_.writePng) return;
  SweepOutputDir();  // the folder may have been set after the start
  StoredFrame stored;
  if (StoreFrame(OutputDir(), &nextNumber_, w, h, rowAt, transcript_, transcriptMark_, &stored, &f.fault)) {
    f.pngPath = stored.png;
    Note("frame written " + stored.png);
    ExitAfterFrameForTests();
  } else {
    lastError_ = kErrNotStored;
    Note("frame not stored: " + f.fault);
    platform::ReportDeviceFault("the film recorder did not store the frame: " + f.fault);
  }
}

}  // namespace sim
