/*
 * Runs one imaging job from an argument list, from option parsing to the finished page. multmain
 * picks a table of five phase functions and calls them in a fixed order: device options, output
 * options, Init, Go and Finish. The phases pass their results on through JobState, JobParams and
 * the file ids below, and they take memory from one arena, so the order of their allocations
 * matters. The text interpreters and BKGo end in PageOut, while raster jobs go through
 * RasterSourceTable. Open files, the character reader and the arena hang on cleanup nodes that the
 * normal path also takes off and calls.
 */
#include "core/job/job_driver.h"

#include <cstring>

#include "core/arena.h"
#include "core/char_reader.h"
#include "core/debug_console.h"
#include "core/hooks.h"
#include "core/input_stream.h"
#include "core/job/job_header.h"
#include "core/job_params.h"
#include "core/option_parser.h"
#include "core/rot_table.h"
#include "core/small_heap.h"
#include "device/device_registry.h"
#include "device/expose_image.h"
#include "device/host_raster.h"
#include "device/kcf_table.h"
#include "device/link_transport.h"
#include "device/port_select.h"
#include "device/server_link.h"
#include "device/trace_device.h"
#include "graphics/fonts.h"
#include "graphics/hpgl_reader.h"
#include "graphics/interp/hpgl_job.h"
#include "graphics/interp/kl_commands.h"
#include "graphics/interp/kl_dict.h"
#include "graphics/interp/kl_lex.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"
#include "raster/raster_placement.h"
#include "raster/raster_sources.h"
#include "raster/rot_tool.h"
#include "render/glyph_draw.h"

// multmain calls the members in the order they are listed. A BKL job starts with BKLLang, because
// its content kind is unknown until BKDevOptions has read the header; the later phases may then
// come from another table.
const InputLangT KLLang = {DevOptions, PrimOutOptions, KLInit, KLGo, KLFinish, 0};
const InputLangT HPGLLang = {DevOptions, PrimOutOptions, HPInit, HPGo, HPFinish, 0};
const InputLangT BKLLang = {BKDevOptions, PrimOutOptions, BKInit, BKGo, BKFinish, 0};
const InputLangT RasterLang = {DevOptions, RasterOutOptions, RAInit, RAGo, RAFinish, 0};
const InputLangT RasterBKLLang = {BKDevOptions, RasterOutOptions, RABKInit, RAGo, RAFinish, 0};

// Zero means no file. In a BKL job JobRasterFile is a second name for one of the other two files,
// not an open file of its own.
FileId JobBKLFile = 0, JobRasterSideFile = 0, JobRasterFile = 0;
CleanupNodeT JobFileNode, ReaderNode, ArenaNode;
// The area starts where the primitives start, so its free part begins PrimUsed() bytes in; PageOut
// works that out anew for each page.
uint8_t *WorkAreaBase = nullptr;
int WorkAreaSize = 0;

namespace {

constexpr int kMinPrimitivesBytes = 1024;

// Job-file cleanup handlers: a BKL job closes the BKL file and the raster
// file beside it; a raster job its image file.  Each id is cleared before
// its close so that no path closes a file twice.
void CloseJobFile(FileId *id, int code) {
  FileId f = *id;
  *id = 0;
  if (f) FileClose(f, code);
}

void BKLFilesClose(CleanupNodeT *, int) {
  // Cleared without a close: the id is a copy of one of the two closed below, and closing it too
  // would close that file twice.
  JobRasterFile = 0;
  CloseJobFile(&JobBKLFile, kErrWriteHard);
  CloseJobFile(&JobRasterSideFile, kErrWriteHard);
}

void RasterFileClose(CleanupNodeT *, int) { CloseJobFile(&JobRasterFile, kErrWriteInput); }

// The handler also serves as a mark that the node is on the list: JobReset clears it and
// TextFinishFiles tests it.
void PushJobFileNode(CleanupHandlerT handler) {
  JobFileNode.handler = handler;
  CleanupList(kCleanupPush, &JobFileNode);
}

void RasterFilesNone() {
  for (JobRasterFileT &r : JobRasterFiles) r = {kRasterFileNone, 0, 0};
  JobRasterDataLength = 0;
}

// Clears what an earlier job in the same process left behind. It must come before any option is
// parsed, since absent options keep the values set here, such as the scale of 100.
void JobReset() {
  JobFileNode.handler = nullptr;
  ReaderNode.handler = nullptr;
  std::memset(&JobState, 0, sizeof JobState);
  JobState.place.scale = 100;
  JobParamsReset();
  JobBKLFile = JobRasterSideFile = JobRasterFile = 0;
  RasterFilesNone();
  WorkAreaBase = nullptr;
  WorkAreaSize = 0;
  CurrentDevice = nullptr;
  CurrentDescGetter = nullptr;
}

// Without a block the heap gets size 0 and the font list is emptied, so that neither refers to
// memory of an earlier arena.
void TakeJobHeap() {
  void *block = RIPSpaceGet(kJobHeapBytes);
  HeapInit(block, block ? kJobHeapBytes : 0);
  // Every page job knows the built-in fonts: font records of a BKL page
  // resolve through the list, and its characters draw from the outline face.
  if (block)
    FontListInit();
  else
    FontList = nullptr;
  GlyphDrawInstall();
}

// The rest of the arena becomes the primitives buffer and the exposure's
// work memory.
void TakePrimitivesBuffer() {
  // This takes all that is left, so whatever else needs arena memory must have taken it before.
  int left = RIPSpaceLeft();
  if (left < kMinPrimitivesBytes) {
    EngineRaise(kErrArena);
    return;
  }
  uint8_t *base = static_cast<uint8_t *>(RIPSpaceGet(left));
  WorkAreaBase = base;
  WorkAreaSize = left;
  PrimInit(base, left);
}

// The 32-bit words at the start of a BKL file's block (host order after the
// block reader); a block too short for them is bad BKL content.
bool BlockWords(int32_t *out, int count, int needBytes) {
  // needBytes may exceed the words copied: HPGL text copies two words but asks for 8 +
  // kPenBlockSize bytes, which also covers the pen block its caller copies next.
  if (PrimUsed() < needBytes) {
    EngineRaise(kErrRead);
    return false;
  }
  std::memcpy(out, PrimBase(), size_t(count) * 4);
  return true;
}

// Init of the two text interpreters up to the reader; the text file's name
// comes from "-f", or, for text inside a BKL file, from "-rf" beside it.
void TextInit(int *argc, char ***argv, bool hpgl) {
  // The stream buffer and the heap are taken first, because the Init functions later give the rest
  // of the arena to the primitives.
  StreamInit();
  TakeJobHeap();
  char *name = nullptr;
  int vref = 0, did = 0;
  if (JobState.bkl) {
    // The block in front of the text holds the line thickness and, for HPGL, the model and the
    // pens. They are copied out now because TakePrimitivesBuffer later sets up the primitives
    // buffer anew.
    JobReadPrimitives(JobBKLFile);
    int32_t words[2] = {0, 0};
    if (!BlockWords(words, hpgl ? 2 : 1, hpgl ? 8 + kPenBlockSize : 4)) return;
    JobParams.LineThickness = words[0];
    if (hpgl) {
      JobParams.HPModel = words[1];
      std::memcpy(JobParams.Pens, PrimBase() + 8, kPenBlockSize);
    }
    // Options are read after the block, so a value given on the command line wins over the one in
    // the file.
    ArgInt(argc, argv, "-lth", &JobParams.LineThickness);
    ArgInt(argc, argv, "-rvref", &vref);
    ArgInt(argc, argv, "-rdid", &did);
    ArgString(argc, argv, "-rf", &name);
  } else {
    ArgInt(argc, argv, "-vref", &vref);
    ArgInt(argc, argv, "-did", &did);
    ArgString(argc, argv, "-f", &name);
    JobParams.Cop = 1;
  }
  // KL text starts from one copy even inside a BKL file; HPGL text there keeps the count that
  // BKDevOptions left.
  if (!hpgl) JobParams.Cop = 1;
  if (hpgl) JobPlotterOptions(argc, argv);
  ArgInt(argc, argv, "-nc", &JobParams.Cop);
  CharReaderOpen(name, vref, did);
  // Pushed once the reader is open, so a failed open does not leave this node on the list.
  ReaderNode.handler = CharReaderCloseNode;
  CleanupList(kCleanupPush, &ReaderNode);
}

int PageCallbackNone() { return 0; }

}  // namespace

// ---------------------------------------------------------------------------

int multmain(int argc, char **argv) {
  // The parsers get the addresses of these local copies, so each phase sees the argument list as
  // the one before it left it.
  int *ac = &argc;
  char ***av = &argv;
  JobReset();
  int ignored = 0;
  ArgFlag(ac, av, "-debug", &ignored);

  int umem = 0;
  ArgInt(ac, av, "-umem", &umem);
  // The arena must exist before any phase allocates. Its node is pushed ahead of those for files
  // and reader, and the normal path removes it last.
  RIPSpaceInit(umem);
  ArenaNode.handler = RIPSpaceFreeNode;
  CleanupList(kCleanupPush, &ArenaNode);
  KCFTableSet(nullptr, 0);

  ArgFlag(ac, av, "-bk", &JobState.bkl);
  ArgFlag(ac, av, "-pi", &JobState.pi);
  ArgFlag(ac, av, "-kl", &JobState.kl);
  ArgFlag(ac, av, "-hp", &JobState.hpgl);
  ArgFlag(ac, av, "-ra", &JobState.raster);
  // With several flags given, the first match wins: -bk, then -kl, -hp and -ra.
  if (JobState.bkl)
    JobState.lang = &BKLLang;
  else if (JobState.kl)
    JobState.lang = &KLLang;
  else if (JobState.hpgl)
    JobState.lang = &HPGLLang;
  else if (JobState.raster)
    JobState.lang = &RasterLang;
  else
    EngineRaise(kErrIncompatible);

  // Both calls must come before the switch below: for a BKL job the first reads the header and so
  // sets contentKind, and PortOptions sets serverOut.
  JobState.lang->DevOptions(ac, av);
  PortOptions(ac, av);

  if (JobState.bkl) {
    // A BKL file's remaining phases follow its content; text for the
    // recorder's server goes there unchanged.
    switch (JobState.contentKind) {
      case 1:
        // For example, kind 1 without -bklout is interpreted here as KL; with -bklout BKLLang
        // stays and the text is passed on. Kind 3 changes tables in either case, and other kinds
        // stay with BKLLang.
        if (!JobState.serverOut) JobState.lang = &KLLang;
        break;
      case 2:
        if (!JobState.serverOut) JobState.lang = &HPGLLang;
        break;
      case 3: JobState.lang = &RasterBKLLang; break;
      default: break;
    }
  }

  int result = JobState.lang->OutOptions(ac, av);
  if (JobState.primsInFile && JobState.bkl) EngineRaise(kErrIncompatible);

  JobState.lang->Init(ac, av);
  ReportStatus(kStatusInterpreting, 0);
  JobState.lang->Go(ac, av);
  JobState.lang->Finish(ac, av);

  // Finish still uses the devices and buffers, so the arena is freed after it.
  CleanupList(kCleanupRemoveCall, &ArenaNode);
  return result;
}

int PortOptions(int *argc, char ***argv) {
  ArgFlag(argc, argv, "-bklout", &JobState.serverOut);
  ArgFlag(argc, argv, "-c24", &JobState.c24);
  int serial = 0, flag = 0;
  ArgInt(argc, argv, "-ser", &serial);
  // The short flags override -ser, and -s2 overrides -s1. A serial value outside 1 to 65535,
  // including the default 0, selects the parallel branch, where -par and its short flags are read.
  if (ArgFlag(argc, argv, "-s1", &flag) == 1) serial = 0x3F8;
  if (ArgFlag(argc, argv, "-s2", &flag) == 1) serial = 0x2F8;
  int value;
  int sub;
  if (serial >= 1 && serial <= 0xFFFF) {
    sub = 1;
    value = serial;
  } else {
    sub = 0;
    value = 0x278;
    ArgInt(argc, argv, "-par", &value);
    if (ArgFlag(argc, argv, "-p1", &flag) == 1) value = 0x3BC;
    if (ArgFlag(argc, argv, "-p2", &flag) == 1) value = 0x378;
    if (ArgFlag(argc, argv, "-p3", &flag) == 1) value = 0x278;
    // The port is passed on as 16 bits, so the range is checked first: 70000 would otherwise be
    // cut to 4464.
    if (value < 1 || value > 0xFFFF) value = 0x278;
  }
  JobState.portSubKind = sub;
  JobState.portValue = value;
  PortDescT *d = reinterpret_cast<PortDescT *>(JobPortDescRoom);
  if (JobState.c24)
    PortSelectParSer(d, uint8_t(sub), uint16_t(value));
  else
    PortSelect(d, uint8_t(sub), uint16_t(value));
  return 0;
}

int DevOptions(int *argc, char ***argv) {
  JobState.contentKind = 0;
  ArgFlag(argc, argv, "-fr", &JobState.filmRecorderFlag);
  ArgFlag(argc, argv, "-d", &JobState.preview);
  ArgFlag(argc, argv, "-p", &JobState.trace);
  int id = 0;
  ArgInt(argc, argv, "-prtr", &id);
  ArgString(argc, argv, "-rawf", &JobState.rawFile);

  // Negative numbers from the command line become 0, so -1 and -2 arise only from the choice
  // below. For example, -d alone gives -2, -prtr 5 with -p keeps 5, and no options at all give -1.
  if (id < 0 || JobState.filmRecorderFlag) id = 0;
  JobState.printerMode = 0;
  if ((JobState.preview || JobState.rawFile) && !JobState.filmRecorderFlag && id == 0)
    id = -2;
  else if (!JobState.trace)
    id = -1;
  JobParams.PrtrN = id;

  JobPrinterOptions(argc, argv);
  JobFilmOptions(argc, argv);
  ArgInt(argc, argv, "-aa", &JobParams.AA);
  ArgInt(argc, argv, "-lth", &JobParams.LineThickness);

  int flag = 0;
  // When several are given, -rx wins over -r, and either replaces the 4 set by -ry.
  if (ArgFlag(argc, argv, "-ry", &flag) == 1) JobParams.Resolution = 4;
  if (ArgFlag(argc, argv, "-rx", &flag) == 1)
    JobParams.Resolution = 3;
  else if (ArgFlag(argc, argv, "-r", &flag) == 1)
    JobParams.Resolution = 2;

  // For device -1 the thickness follows the resolution: 5 becomes 3 at resolution 1, rounded up,
  // and 10 at resolution 3; other resolutions leave it alone. The resolution flags must therefore
  // be parsed first.
  if (id == -1) {
    if (JobParams.Resolution == 1)
      JobParams.LineThickness = (JobParams.LineThickness + 1) >> 1;
    else if (JobParams.Resolution == 3)
      JobParams.LineThickness *= 2;
  }

  int vref = 0, did = 0;
  char *kcf = nullptr;
  ArgInt(argc, argv, "-kcfVref", &vref);
  ArgInt(argc, argv, "-kcfDirID", &did);
  // The table index counts from zero while Resolution counts from one, so this too must wait for
  // the resolution flags.
  if (ArgString(argc, argv, "-kcf", &kcf) == 1 && kcf) KCFTableLoad(kcf, vref, did, JobParams.Resolution - 1);
  return 0;
}

int BKDevOptions(int *argc, char ***argv) {
  // The node is pushed before the open; until then the ids are 0 and the handler closes nothing.
  PushJobFileNode(BKLFilesClose);
  int vref = 0, did = 0;
  char *name = const_cast<char *>("primitives");
  ArgInt(argc, argv, "-vref", &vref);
  ArgInt(argc, argv, "-did", &did);
  ArgString(argc, argv, "-f", &name);
  char *raw = nullptr;
  // The raw file name is held in a local and applied after RestoreParams, so that nothing restored
  // from the header can replace the -2 that goes with it.
  int rawGiven = ArgString(argc, argv, "-rawf", &raw) == 1;
  ArgFlag(argc, argv, "-p", &JobState.trace);

  JobBKLFile = FileOpen(name, vref, did);
  int copies = 0, resolution = 1, screen = 0, kind = 0;
  uint32_t options[kSavedParamWords] = {};
  JobReadHeader(&copies, &resolution, options, &screen, &kind, &JobState.rasterLength, JobBKLFile);
  JobParams.Cop = copies;
  JobParams.Resolution = resolution;
  JobState.preview = screen;
  JobState.contentKind = kind;
  RestoreParams(options);

  // A rotation table left by an earlier step overrides the restored width, since the turned
  // rasters have widths of their own.
  if (RotTablePresent()) JobParams.MaxR = int16_t(RotTableWidest());
  ArgInt(argc, argv, "-nc", &JobParams.Cop);
  if (JobParams.PrtrN != -1) ArgInt(argc, argv, "-film", &JobParams.Film);
  if (rawGiven) {
    JobState.rawFile = raw;
    JobParams.PrtrN = -2;
  }
  // Mode 1 means a registry device other than -1 and -2 without tracing; RasterOutOptions refuses
  // raster content in that mode.
  JobState.printerMode = (!JobState.trace && JobParams.PrtrN != -1 && JobParams.PrtrN != -2) ? 1 : 0;
  return 0;
}

int PrimOutOptions(int *argc, char ***argv) {
  int n = 0, flag = 0;
  ArgFlag(argc, argv, "-print", &JobState.dumpPrint);
  ArgFlag(argc, argv, "-psumm", &JobState.dumpSumm);
  ArgString(argc, argv, "-prog", &JobState.serverProgram);
  ArgInt(argc, argv, "-bklvref", &n);
  ArgInt(argc, argv, "-bkldid", &n);
  ArgFlag(argc, argv, "-bklfile", &JobState.primsInFile);
  ArgFlag(argc, argv, "-bklDOS", &flag);
  ArgInt(argc, argv, "-xoff", &n);
  ArgInt(argc, argv, "-yoff", &n);
  // JobReset left CurrentDevice null, so the device is chosen before it is initialised.
  DeviceSelect();
  ReportStatus(kStatusEstablishing, 0);
  DevInit();
  DevCFRInit();
  return 0;
}

int RasterOutOptions(int *argc, char ***argv) {
  int flag = 0;
  if (ArgFlag(argc, argv, "-bklfile", &flag) == 1) EngineRaise(kErrIncompatible);
  if (JobState.printerMode) EngineRaise(kErrNoDevice);
  ReportStatus(kStatusEstablishing, 0);
  // RAFinish undoes this with HRDetach.
  HRAttach();
  return 0;
}

int KLInit(int *argc, char ***argv) {
  TextInit(argc, argv, false);
  // The interpreter hands its finished pages to PageOut through this hook.
  KLHooks.pageOut = PageOut;
  KLNamesInit();
  KLInputInit();
  if (KLDictInit() < 1) InternalError(20);
  KLLexReset();
  int r = FontListInit();
  if (r < 1) KLReportError(r);
  r = DevStartUp();
  if (r < 1) KLReportError(r);
  // Must follow the dictionary, fonts and device start-up: it leaves nothing in the arena for
  // them.
  TakePrimitivesBuffer();
  KLInitEndHook();
  return 0;
}

int HPInit(int *argc, char ***argv) {
  TextInit(argc, argv, true);
  HPJobHooks.pageOut = PageOut;
  HPInputInit();
  DevStartUp();
  TakePrimitivesBuffer();
  return 0;
}

// The Go phase of the text interpreters: the interpreter reads until the
// character reader meets the end of input, which unwinds to here.
static void TextGo(void (*interpret)()) {
  // KLGo reads this count afterwards to see whether the text put out a page.
  JobState.pageCount = 0;
  try {
    RasterFilesNone();
    interpret();
  } catch (const InputEndSignal &) {
  }
}

int KLGo(int *, char ***) {
  TextGo(KLInterpret);
  // Text that ended without putting out a page still gets one print call; text that already did
  // gets no extra one.
  if (JobState.pageCount == 0) KLPrint(false);
  return 0;
}

int HPGo(int *, char ***) {
  TextGo(HPPlotterRun);
  HPPlotEnd(JobParams.Cop);
  return 0;
}

static void TextFinishFiles() {
  // The reader is closed before the files of the BKL job. Plain text jobs push no file node, hence
  // the test.
  CleanupList(kCleanupRemoveCall, &ReaderNode);
  if (JobFileNode.handler) CleanupList(kCleanupRemoveCall, &JobFileNode);
}

int KLFinish(int *, char ***) {
  TextFinishFiles();
  int r = DevShutDown();
  if (r < 1) KLReportError(r);
  return r;
}

int HPFinish(int *, char ***) {
  TextFinishFiles();
  return DevShutDown();
}

int BKInit(int *, char ***) {
  // A non-zero kind is accepted here when the content goes to the server; an unknown kind such as
  // 4 without -bklout ends in a read error.
  if (!JobState.primsInFile && !JobState.serverOut && JobState.contentKind != 0) EngineRaise(kErrRead);
  StreamInit();
  TakeJobHeap();
  DevStartUp();
  return 0;
}

int BKGo(int *argc, char ***argv) {
  int rasterPos;
  bool dumps = JobState.dumpPrint || JobState.dumpSumm;
  // The primitives can stay in the file when the server will fetch them from there, but a dump
  // needs them in memory. Both calls answer the position of the raster data.
  if ((JobState.primsInFile || JobState.serverOut) && !dumps) {
    rasterPos = JobNoPrimitives(JobBKLFile);
  } else {
    // With turned rasters, each Mac raster record's offset names its entry
    // of the rotation table, which the swap walk replaces by the position in
    // the scratch file.
    PrimRasterOffsetMap = RotTablePresent() ? RotTableMapOffset : nullptr;
    // The destructor clears the map when the block is left, also by an exception, so that later
    // reads do not use it.
    struct MapOff {
      ~MapOff() { PrimRasterOffsetMap = nullptr; }
    } mapOff;
    rasterPos = JobReadPrimitives(JobBKLFile);
  }

  // The rest of the arena joins the primitives buffer; the work area is the
  // whole buffer.
  int left = RIPSpaceLeft();
  // The address is not kept: PrimExtend takes only a length, so the new bytes must directly follow
  // the primitives buffer, with no other allocation in between.
  RIPSpaceGet(left);
  PrimExtend(left);
  WorkAreaBase = PrimBase();
  const uint8_t *arenaEnd = reinterpret_cast<uint8_t *>(RIPSpaceBase) + RIPSpaceSize;
  // Measured from the primitives' start to the arena's end: a base 200000 bytes into an arena of
  // 1000000 gives 800000. A base outside the arena leaves just the bytes taken above.
  WorkAreaSize = (WorkAreaBase >= reinterpret_cast<uint8_t *>(RIPSpaceBase) && WorkAreaBase <= arenaEnd)
                     ? int(arenaEnd - WorkAreaBase)
                     : left;

  int vref = 0, did = 0;
  char *name = nullptr;
  ArgInt(argc, argv, "-rvref", &vref);
  ArgInt(argc, argv, "-rdid", &did);
  int rfGiven = ArgString(argc, argv, "-rf", &name) == 1;
  JobRasterFileT entry = {kRasterFileNone, 0, 0};
  // Raster data comes from the rotation scratch file first, then from the -rf file, then from the
  // BKL file itself. The first two start at offset 0; the last starts at rasterPos and takes its
  // length from the header. Position 0 means no raster and -1 a failed read.
  if (RotTablePresent()) {
    entry.file = RotFileId();
    JobRasterDataLength = uint32_t(FileLength(entry.file));
  } else if (rfGiven) {
    JobRasterSideFile = FileOpen(name, vref, did);
    entry.file = JobRasterSideFile;
    JobRasterDataLength = uint32_t(FileLength(entry.file));
  } else if (rasterPos == 0) {
    // no raster data
  } else if (rasterPos == -1) {
    EngineRaise(kErrRead);
  } else {
    entry.file = JobBKLFile;
    entry.base = uint32_t(rasterPos);
    JobRasterDataLength = JobState.rasterLength;
  }
  for (JobRasterFileT &r : JobRasterFiles) r = entry;

  PageOut(JobParams.Cop, JobParams.Resolution);
  return 0;
}

int BKFinish(int *, char ***) {
  CleanupList(kCleanupRemoveCall, &JobFileNode);
  // The rotation file is not among those the node closes. Releasing it and its table here keeps
  // the next job from taking them for its own.
  if (RotTablePresent()) {
    RotFileRelease();
    RotTableFree();
  }
  return DevShutDown();
}

static void CheckRasterSource() {
  // The value indexes RasterSourceTable, so it is checked again whenever a file block replaces it.
  int rav = JobState.place.rasterSource;
  if (rav < 0 || rav > 6) EngineRaise(kErrIncompatible);
}

int RAInit(int *argc, char ***argv) {
  TakeJobHeap();
  ArgInt(argc, argv, "-rav", &JobState.place.rasterSource);
  CheckRasterSource();
  PushJobFileNode(RasterFileClose);
  int vref = 0, did = 0;
  char *name = const_cast<char *>("");
  ArgInt(argc, argv, "-vref", &vref);
  ArgInt(argc, argv, "-did", &did);
  ArgString(argc, argv, "-f", &name);
  JobRasterFile = FileOpen(name, vref, did);
  JobParams.Cop = 1;
  ArgInt(argc, argv, "-nc", &JobParams.Cop);
  HRSetNativeOutput();
  return 0;
}

int RABKInit(int *argc, char ***argv) {
  // No cleanup node is pushed here: BKDevOptions already ran for this job and its handler covers
  // the side file too.
  TakeJobHeap();
  ArgInt(argc, argv, "-rav", &JobState.place.rasterSource);
  CheckRasterSource();
  int vref = 0, did = 0;
  char *name = nullptr;
  ArgInt(argc, argv, "-rvref", &vref);
  ArgInt(argc, argv, "-rdid", &did);
  ArgString(argc, argv, "-rf", &name);
  if (!name || !*name) {
    // With no separate file named, the raster is read on from the BKL file.
    JobRasterFile = JobBKLFile;
  } else {
    JobRasterSideFile = FileOpen(name, vref, did);
    JobRasterFile = JobRasterSideFile;
  }
  HRSetNativeOutput();
  return 0;
}

int RAGo(int *argc, char ***argv) {
  if (JobState.bkl) {
    // The block of a raster inside a BKL file is its raster record: source,
    // fit mode, scale, parh, parw and the background colour.
    JobReadPrimitives(JobBKLFile);
    int32_t w[8];
    // Eight 32-bit words make 32 bytes; a shorter block ends the job before any field is changed.
    if (!BlockWords(w, 8, 32)) return 0;
    JobState.place.rasterSource = w[0];
    JobState.place.fitMode = w[1];
    JobState.place.scale = w[2];
    JobState.place.parh = w[3];
    JobState.place.parw = w[4];
    JobState.place.bred = w[5];
    JobState.place.bgrn = w[6];
    JobState.place.bblu = w[7];
    CheckRasterSource();
  }
  // Taken after the block is read, so the raster source gets what remains.
  int left = RIPSpaceLeft();
  void *work = RIPSpaceGet(left);
  int flag = 0;
  // These options override the block's values, and -match wins over -crop because it is tested
  // second.
  if (ArgFlag(argc, argv, "-crop", &flag) == 1) JobState.place.fitMode = 2;
  if (ArgFlag(argc, argv, "-match", &flag) == 1) JobState.place.fitMode = 1;
  ArgInt(argc, argv, "-scale", &JobState.place.scale);
  ArgInt(argc, argv, "-parh", &JobState.place.parh);
  ArgInt(argc, argv, "-parw", &JobState.place.parw);
  ArgInt(argc, argv, "-bred", &JobState.place.bred);
  ArgInt(argc, argv, "-bgrn", &JobState.place.bgrn);
  ArgInt(argc, argv, "-bblu", &JobState.place.bblu);
  // Copied only after the last option, so the raster source sees the final placement.
  IMPlace = JobState.place;
  return RasterSourceTable[JobState.place.rasterSource](JobParams.Resolution, JobParams.Cop, ReportProgress,
                                                        ReportStatus, work, left, JobRasterFile);
}

int RAFinish(int *, char ***) {
  CleanupList(kCleanupRemoveCall, &JobFileNode);
  HRDetach();
  return 0;
}

// ---------------------------------------------------------------------------

void PageStartHook() {}

int PageOut(int copies, int resolution) {
  // Free space starts right behind this page's primitives: with 120000 of 500000 bytes used,
  // 380000 remain for the exposure.
  int used = PrimUsed();
  uint8_t *work = WorkAreaBase + used;
  int workSize = WorkAreaSize - used;
  if (EngineDebugFlag) {
    if (JobState.dumpPrint) PrimListDump();
    if (JobState.dumpSumm) PrimListStats();
  }
  ReportStatus(kStatusInitDevice, 0);
  if (!JobState.serverOut) {
    PageStartHook();
    ExposeImage(PageCallbackNone, resolution, copies, ReportProgress, ReportStatus, work, workSize);
  } else {
    // A BKL page keeps its primitives in the file: the server gets them from
    // there with the header's byte sum.
    ServerJobT job{uint32_t(JobState.contentKind), JobRasterDataLength, 0, 0, 0, 0};
    if (JobState.bkl && JobHeaderState.primFile) {
      job.primFile = JobHeaderState.primFile;
      // The primitives follow the fixed head and the KCF table, so the offset moves with the
      // table's length.
      job.primOffset = PrimHeadBytes + long(JobHeaderState.kcfLength);
      job.primCheck = JobHeaderState.check;
      job.primSize = JobHeaderState.blockLength;
    }
    ServerJobSet(job);
    ServerPageOut(JobState.preview, resolution, copies, ReportProgress, ReportStatus, WorkAreaBase, used, work,
                  workSize);
  }
  // Counts calls, not copies: one page with five copies adds 1.
  ++JobState.pageCount;
  return 1;
}

void DeviceSelect() {
  // Tracing wins over the server, and both win over the printer number, which is looked up only
  // when neither is set.
  if (JobState.trace) {
    CurrentDevice = &TraceDevice;
  } else if (JobState.serverOut) {
    CurrentDevice = &ServerDevice;
  } else {
    const DeviceRegistryRow *row = DeviceRegistryFind(JobParams.PrtrN);
    if (!row) EngineRaise(kErrNoDevice);
    CurrentDevice = row->device;
  }
}
