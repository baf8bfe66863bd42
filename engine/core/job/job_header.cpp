// Job header reader and header tool.
#include "core/job/job_header.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/option_parser.h"
#include "device/kcf_table.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"

JobHeaderStateT JobHeaderState = {};

namespace {

constexpr int ReadPiece = 65536;

uint32_t Bswap32(uint32_t v) { return __builtin_bswap32(v); }

// Smallest block each content kind's readers need.
int64_t BlockMinimum(int kind) {
  switch (kind) {
    case JobKLText: return 4;
    case JobHPGLText: return HPGLBlockMin;
    case JobRaster: return RasterRecordBytes;
    default: return 0;
  }
}

// The pen block of an HPGL block must hold the groups it announces, within
// the room its readers copy.
bool PenBlockOk(const uint8_t *block, int64_t length) {
  if (block[8] == 0) return true;
  int groups = block[10];
  return groups <= HPGLMaxPenGroups && 8 + 3 + 4 * int64_t(groups) + 1 <= length;
}

int RasterPosition() {
  const JobHeaderStateT &h = JobHeaderState;
  if (h.rasterLength == 0 || h.rasterLength == 0xFFFFFFFFu) return int(int32_t(h.rasterLength));
  return int(PrimHeadBytes + h.kcfLength + h.blockLength);
}

void SwapWords(uint8_t *p, int count) {
  for (int i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    v = Bswap32(v);
    std::memcpy(p + 4 * i, &v, 4);
  }
}

// The header tool's output file, closed by the cleanup list when a write
// ends the tool half-way.
struct OutNodeT : CleanupNodeT {
  FileId file = 0;
};
OutNodeT OutNode;

void OutNodeClose(CleanupNodeT *node, int) {
  auto *n = static_cast<OutNodeT *>(node);
  FileId f = n->file;
  n->file = 0;
  if (f) FileClose(f, kErrClose);
}

int IntOption(int *argc, char ***argv, const char *name, int *value) { return ArgInt(argc, argv, name, value) == 1; }

bool Flag(int *argc, char ***argv, const char *name) {
  int f = 0;
  ArgFlag(argc, argv, name, &f);
  return f != 0;
}

void PutBe32(std::vector<uint8_t> &out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The content kind: the first kind flag found, in the order of the kinds
// (every kind flag is taken out); -1 without one.
int HeaderKind(int *ac, char ***av) {
  static const char *const kindFlags[] = {"-bk", "-kl", "-hp", "-ra"};
  int kind = -1;
  for (int k = 0; k < 4; ++k)
    if (Flag(ac, av, kindFlags[k]) && kind < 0) kind = k;
  return kind;
}

// The output device and its options into the job parameters: a printer
// takes the printer options, anything else the film options and a
// resolution ("-ry" before "-rx" before "-r").  Answers the preview flag.
int HeaderDeviceOptions(int *ac, char ***av) {
  JobParamsT &p = JobParams;
  int id = 0;
  IntOption(ac, av, "-prtr", &id);
  if (id < 0) id = 0;
  const bool filmRecorder = Flag(ac, av, "-fr");
  if (filmRecorder) id = 0;
  const bool preview = Flag(ac, av, "-d");
  const bool printer = id > 0;
  if (!printer) id = preview && !filmRecorder ? -2 : -1;
  p.PrtrN = id;

  if (printer) {
    JobPrinterOptions(ac, av);
  } else {
    JobFilmOptions(ac, av);
    const bool ry = Flag(ac, av, "-ry"), rx = Flag(ac, av, "-rx"), r = Flag(ac, av, "-r");
    p.Resolution = ry ? 4 : rx ? 3 : r ? 2 : 1;
  }
  IntOption(ac, av, "-aa", &p.AA);
  IntOption(ac, av, "-lth", &p.LineThickness);
  return preview ? 1 : 0;
}

// The kind's block in file order: KL the line thickness; HPGL the line
// thickness, the plotter model and the pen block (a single 0 without pens);
// raster the raster record; none for a primitives job.
std::vector<uint8_t> HeaderBlock(int kind, int *ac, char ***av) {
  const JobParamsT &p = JobParams;
  std::vector<uint8_t> block;
  if (kind == JobKLText) {
    PutBe32(block, uint32_t(p.LineThickness));
  } else if (kind == JobHPGLText) {
    const int penBytes = JobPlotterOptions(ac, av);
    PutBe32(block, uint32_t(p.LineThickness));
    PutBe32(block, uint32_t(p.HPModel));
    if (penBytes)
      block.insert(block.end(), p.Pens, p.Pens + penBytes);
    else
      block.push_back(0);
  } else if (kind == JobRaster) {
    RasterRecordT r = {0, 0, 100, 1, 1, 0, 0, 0};
    auto option = [&](const char *name, uint32_t *field) {
      int v = int(*field);
      if (IntOption(ac, av, name, &v)) *field = uint32_t(v);
    };
    option("-rav", &r.source);
    if (Flag(ac, av, "-crop")) r.fitMode = 2;
    option("-scale", &r.scale);
    option("-parh", &r.parh);
    option("-parw", &r.parw);
    option("-bred", &r.bred);
    option("-bgrn", &r.bgrn);
    option("-bblu", &r.bblu);
    for (uint32_t w : {r.source, r.fitMode, r.scale, r.parh, r.parw, r.bred, r.bgrn, r.bblu}) PutBe32(block, w);
  }
  return block;
}

// The header words, in host order, of a file that carries the current
// calibration table (tableLength bytes) and the block.
void HeaderWords(PrimHeadT *h, int kind, int preview, int tableLength, const std::vector<uint8_t> &block) {
  const JobParamsT &p = JobParams;
  *h = {};
  h->w[PH_Version] = PrimHeadVersion;
  h->w[PH_N] = uint32_t(p.Cop);
  h->w[PH_Res] = uint32_t(p.Resolution);
  SaveParams(h->w + PH_Params);
  h->w[PH_KCF] = uint32_t(tableLength);
  h->w[PH_DoLang] = uint32_t(kind) | uint32_t(PrimHeadPlatform) << 24;
  h->w[PH_Rotation] = 0;
  h->w[PH_Raster] = 0xFFFFFFFFu;
  h->w[PH_ScreenDisplay] = uint32_t(preview);
  h->w[PH_Check] = ByteSum(block.data(), int64_t(block.size()));
  h->w[PH_Prims] = uint32_t(block.size());
}

// Writes the header (swapped to file order here), the table (already in
// file order) and the block; the file is closed by the cleanup list when a
// write fails half-way.
int WriteHeaderFile(const char *name, PrimHeadT h, const void *table, int tableLength,
                    const std::vector<uint8_t> &block) {
  HeaderSwap(h.w);
  FileId out = FileCreate(name, 0, 0, kErrCreate);
  if (!out) return kErrCreate;
  OutNode.handler = OutNodeClose;
  OutNode.file = out;
  CleanupList(kCleanupPush, &OutNode);
  FileWrite(h.w, PrimHeadBytes, out, kErrWriteInput);
  if (tableLength) FileWrite(table, tableLength, out, kErrWriteInput);
  if (!block.empty()) FileWrite(block.data(), int(block.size()), out, kErrWriteInput);
  CleanupList(kCleanupRemove, &OutNode);
  OutNode.file = 0;
  FileClose(out, kErrClose);
  return 0;
}

int MakeHeaderBody(int argc, char **argv) {
  int *ac = &argc;
  char ***av = &argv;
  JobParamsReset();

  const int kind = HeaderKind(ac, av);
  if (kind < 0) {
    EngineRaise(kErrIncompatible);
    return kErrIncompatible;
  }
  const int preview = HeaderDeviceOptions(ac, av);
  const std::vector<uint8_t> block = HeaderBlock(kind, ac, av);

  int ignored = 0;
  JobParams.Cop = 1;
  IntOption(ac, av, "-nc", &JobParams.Cop);
  IntOption(ac, av, "-vref", &ignored);
  IntOption(ac, av, "-did", &ignored);
  const char *outName = "HEADER.PKL";
  char *name = nullptr;
  if (ArgString(ac, av, "-f", &name) == 1 && name) outName = name;

  const void *table = KCFTableGet();
  const int tableLength = table ? KCFTableSize() : 0;
  PrimHeadT h;
  HeaderWords(&h, kind, preview, tableLength, block);
  return WriteHeaderFile(outName, h, table, tableLength, block);
}

}  // namespace

void HeaderSwap(uint32_t words[PrimHeadWords]) {
  for (int i = 0; i < PrimHeadWords; ++i) words[i] = Bswap32(words[i]);
}

uint32_t ByteSum(const uint8_t *p, int64_t n) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

int ReadExact(void *buf, int n, FileId file) {
  int got = 0;
  while (got < n) {
    int r = FileRead(static_cast<uint8_t *>(buf) + got, n - got, file);
    if (r <= 0) break;
    got += r;
  }
  if (got != n) EngineRaise(kErrRead);
  return n;
}

int HeaderCheck(const uint32_t header[PrimHeadWords]) {
  uint32_t version = header[PH_Version];
  int platform = int32_t(header[PH_DoLang]) >> 24;
  if (version >= 3 && version <= 6 && platform == 0) return 1;
  if ((version & 0xFF00) <= 0x100) {
    if (platform == 1 || platform == 2) return 1;
    EngineRaise(kErrRead);
    return 0;
  }
  EngineRaise(platform == 1 ? kErrMacBklNewer : platform == 2 ? kErrBklNewer : kErrRead);
  return 0;
}

void JobReadHeader(int *copies, int *resolution, uint32_t options[22], int *screenDisplay, int *contentKind,
                   uint32_t *rasterLength, FileId file) {
  PrimHeadT h;
  ReadExact(h.w, PrimHeadBytes, file);
  HeaderSwap(h.w);
  if (HeaderCheck(h.w) != 1) return;

  // Lengths from the file are bounded by what the file really holds.
  int64_t rest = int64_t(FileLength(file)) - FileTell(file);
  int64_t kcf = int32_t(h.w[PH_KCF]), prims = int32_t(h.w[PH_Prims]);
  if (kcf < 0 || prims < 0 || kcf + prims > rest || PrimHeadBytes + kcf + prims > INT_MAX) {
    EngineRaise(kErrRead);
    return;
  }

  *copies = int(h.w[PH_N]);
  *resolution = int(h.w[PH_Res]);
  std::memcpy(options, h.w + PH_Params, 22 * sizeof(uint32_t));
  *screenDisplay = int(h.w[PH_ScreenDisplay]);
  *contentKind = int(h.w[PH_DoLang] & 0xFF);
  *rasterLength = h.w[PH_Raster];
  JobHeaderState = {uint32_t(kcf), h.w[PH_Check], *contentKind, h.w[PH_Raster], uint32_t(prims), 0};

  if (kcf) {
    void *record = RIPSpaceGet(int(kcf));
    if (!record) return;
    ReadExact(record, int(kcf), file);
    // Checked in file order first, then swapped only within its length.
    if (!KCFRecordFits(record, int(kcf), true)) {
      EngineRaise(kErrCalibrationBad);
      return;
    }
    KCFRecordSwap(record, int(kcf));
    KCFTableSet(record, int(kcf));
  }
}

int JobReadPrimitives(FileId file) {
  const JobHeaderStateT &h = JobHeaderState;
  int64_t length = h.blockLength;
  int kind = h.contentKind;
  if (length < BlockMinimum(kind)) {
    EngineRaise(kErrRead);
    return -1;
  }
  // Text blocks are padded with zeros to the room their readers copy.
  int64_t room = kind == JobHPGLText ? std::max<int64_t>(length, 8 + HPGLPenBlockRoom) : length;
  auto *block = static_cast<uint8_t *>(RIPSpaceGet(int(room)));
  if (!block) return -1;
  std::memset(block + length, 0, size_t(room - length));
  for (int64_t done = 0; done < length;) {
    int piece = int(std::min<int64_t>(ReadPiece, length - done));
    ReadExact(block + done, piece, file);
    done += piece;
    PollPoint();
  }
  uint32_t sum = ByteSum(block, length);
  if (sum != h.check) {
    char text[96];
    std::snprintf(text, sizeof text, "Bad initial primitive check summ. prhxcs %d  CSprim %d\n", int(h.check),
                  int(sum));
    EngineRaise(kErrRead);  // the text goes nowhere
    return -1;
  }
  switch (kind) {
    case JobPrimitives: PrimListSwapBytes(block, int(length)); break;
    case JobKLText: SwapWords(block, 1); break;
    case JobHPGLText:
      SwapWords(block, 2);
      if (!PenBlockOk(block, length)) {
        EngineRaise(kErrRead);
        return -1;
      }
      break;
    case JobRaster: SwapWords(block, 8); break;
    default: break;
  }
  // An HPGL block is installed with its padding: its readers take the whole
  // pen block room.
  PrimSetBuffer(block, int(room));
  return RasterPosition();
}

int JobNoPrimitives(FileId file) {
  auto *base = static_cast<uint8_t *>(RIPSpaceGet(0));
  PrimSetBuffer(base, 0);
  JobHeaderState.primFile = file;
  return RasterPosition();
}

int MakeHeader(int argc, char **argv) {
  CleanupList(kCleanupClear, 0);
  return ErrorFrame([&] { return MakeHeaderBody(argc, argv); });
}
