// The preview output device (see the header).
//
// The scaled store keeps, for every scaled pixel, the last source pixel that
// lands on it (source column x goes to x * scaled width / width, line k to
// k * scaled height / height).  So only the last source line of each scaled
// row is stored, and for each scaled column only the last source column that
// maps to it, which a column table made when the page opens names.
//
// Every kind 10 the host gets is paired with a kind 14 when that page's
// preview closes, on success or when the job unwinds: the host's handle is
// released once for every handle it gave.
//
// A preview file that the job opened but did not finish (the job failed or
// was stopped before the page's image was written) is removed: an empty or
// partial picture must not pass for a preview.  Only the regular file this
// job opened is removed, and only while its name still leads to it.
#include "device/preview_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/engine_error.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job_state.h"
#include "device/film_recorder.h"

namespace {

struct PreviewStateT {
  bool open;
  int colour;
  int linesRemaining;
  int width, height;
  intptr_t handle;
  bool handleHeld;  // a kind 10 was answered and its kind 14 is still due
  int scaledWidth, scaledHeight;
  bool full;
  FileId file;
  uint8_t *buffer;
  int64_t bufferSize;
  int32_t *columns;  // per scaled column: the source column stored there
  CleanupNodeT node;
  char *unfinished;  // the file's name while it waits for the page's image
  dev_t unfinishedDev;
  ino_t unfinishedIno;
};
PreviewStateT PV;

const char *RawName() { return JobState.rawFile; }

bool NameIsFull(const char *name) { return name && std::strcmp(name, kPreviewFullName) == 0; }

bool NameIsTarga(const char *name) {
  const size_t n = name ? std::strlen(name) : 0;
  if (n < 4) return false;
  const char *e = name + n - 4;
  return e[0] == '.' && std::toupper(uint8_t(e[1])) == 'T' && std::toupper(uint8_t(e[2])) == 'G' &&
         std::toupper(uint8_t(e[3])) == 'A';
}

void ReleaseHandle() {
  if (!PV.handleHeld) return;
  PV.handleHeld = false;
  HostCallbackSend(reinterpret_cast<void *>(PV.handle), kCbImageEnd, 0, 0, 0);
}

void FreeStore() {
  std::free(PV.buffer);
  std::free(PV.columns);
  PV.buffer = nullptr;
  PV.columns = nullptr;
  PV.bufferSize = 0;
}

// Removes the unfinished file (remove = true) or keeps it as finished.
void SettleUnfinished(bool remove) {
  if (!PV.unfinished) return;
  struct stat st;
  if (remove && ::lstat(PV.unfinished, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == PV.unfinishedDev &&
      st.st_ino == PV.unfinishedIno)
    ::unlink(PV.unfinished);
  std::free(PV.unfinished);
  PV.unfinished = nullptr;
}

// Notes the file just created as unfinished when it is a regular file.
void NoteUnfinished(const char *name, FileId file) {
  SettleUnfinished(false);
  struct stat st;
  if (!file || ::fstat(FileTable[file].fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  PV.unfinished = strdup(name);
  PV.unfinishedDev = st.st_dev;
  PV.unfinishedIno = st.st_ino;
}

// Closes the preview; write = false is the unwinding form, which keeps
// nothing of the page.
void Close(bool write) {
  if (!PV.open) return;
  PV.open = false;
  NativeDevice = 0;
  if (write && PV.buffer && PV.file && !PV.full) {
    // A failed write unwinds through the node, which closes the file.
    PV.open = true;
    FileWrite(PV.buffer, int(PV.bufferSize), PV.file, kErrWriteInput);
    PV.open = false;
  }
  FreeStore();
  const FileId f = PV.file;
  PV.file = 0;
  // The image is written whole (or the page is being dropped).
  SettleUnfinished(!write);
  if (f) FileClose(f, kErrClose);
  ReleaseHandle();
}

void NodeClose(CleanupNodeT *, int code) { Close(code == 0); }

// After an abort-now cut the cleanup run short: the store goes back to the C
// heap; the files are closed by the engine itself.
void Release() {
  FreeStore();
  SettleUnfinished(true);
  PV.open = false;
  PV.file = 0;
  PV.handleHeld = false;
}

void PreviewShut() {
  Close(true);
  if (CleanupListed(&PV.node)) CleanupList(kCleanupRemoveCall, &PV.node);
}

void PutLe16(uint8_t *p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void PreviewBegin(int width, int height) {
  PV.file = 0;
  const char *name = RawName();
  if (!name) return;
  if (HostCb) {
    PV.handle = HostCallbackSend(HostCbContext, kCbPreviewBegin, width, height, 0);
    PV.handleHeld = true;
  }
  PreviewScaledSize(width, height, &PV.scaledWidth, &PV.scaledHeight);
  if (PV.full) return;
  const int64_t sw = PV.scaledWidth > 0 ? PV.scaledWidth : 0, sh = PV.scaledHeight > 0 ? PV.scaledHeight : 0;
  PV.bufferSize = sw * sh * 3;
  PV.buffer = static_cast<uint8_t *>(std::calloc(size_t(PV.bufferSize) + 1, 1));
  PV.columns = static_cast<int32_t *>(std::malloc(size_t(sw + 1) * sizeof(int32_t)));
  if (!PV.buffer || !PV.columns) {
    EngineRaiseOrReturn(kErrNoRasterMemory);
    return;
  }
  for (int64_t c = 0; c < sw; ++c) {
    int64_t x = ((c + 1) * width - 1) / sw;
    PV.columns[c] = int32_t(x < width ? x : width - 1);
  }
  PV.file = FileCreate(name, 0, 0, kErrCreate);
  NoteUnfinished(name, PV.file);
  if (NameIsTarga(name)) {
    uint8_t h[kTargaHeaderSize] = {};
    h[2] = 2;  // uncompressed true colour
    PutLe16(h + 12, PV.scaledWidth);
    PutLe16(h + 14, PV.scaledHeight);
    h[16] = 24;
    h[17] = 0x20;  // origin top left
    FileWrite(h, kTargaHeaderSize, PV.file, kErrWriteInput);
  }
}

// Stores the lines of a band into the scaled image: the byte of the pass's
// colour (blue, green, red order), or all three for a grey pass.
void StoreLines(const uint8_t *first, int stride, int lineBytes, int n) {
  const int W = PV.width, H = PV.height, sw = PV.scaledWidth, sh = PV.scaledHeight;
  if (W <= 0 || H <= 0 || sw <= 0 || sh <= 0) return;
  const int cols = lineBytes < W ? lineBytes : W;
  int offset = -1;  // -1: all three bytes
  if (PV.colour >= 1 && PV.colour <= 3) offset = 3 - PV.colour;
  const int64_t k0 = int64_t(H - 1) - PV.linesRemaining;
  for (int j = 0; j < n; ++j) {
    const int64_t k = k0 + j;
    if (k < 0 || k >= H) continue;
    const int64_t row = k * sh / H;
    // A later line landing on the same row overwrites this one.
    if (k + 1 < H && (k + 1) * sh / H == row) continue;
    const uint8_t *src = first + int64_t(j) * stride;
    uint8_t *dst = PV.buffer + row * sw * 3;
    for (int c = 0; c < sw; ++c) {
      const int x = PV.columns[c];
      if (x >= cols) continue;
      if (offset >= 0)
        dst[3 * c + offset] = src[x];
      else
        dst[3 * c] = dst[3 * c + 1] = dst[3 * c + 2] = src[x];
    }
  }
}

// ---------------------------------------------------------------------------
// Slots.

int ICFRInit(uint32_t *) {
  Close(false);
  return 1;
}

int Shut() {
  PreviewShut();
  return 1;
}

int CFRSh(int mode, int, int *copies, void *, int, int *repeat) {
  *repeat = 0;
  if (mode == 0) --*copies;
  PreviewShut();
  return 1;
}

int Nothing(int) { return 1; }

int CFR2StPass(int, int colour) {
  PV.colour = colour;
  if (!PV.open) {
    const DeviceDescT *d = CurrentDescGetter();
    PV.width = d->PixelUnits ? d->BPL : d->BPL * 8;
    PV.height = d->NLines;
    static const bool registered = (EngineReleaseRegister(Release), true);
    (void)registered;
    PV.node.handler = NodeClose;
    if (!CleanupListed(&PV.node)) CleanupList(kCleanupPush, &PV.node);
    PV.open = true;
    PreviewBegin(PV.width, PV.height);
    NativeDevice = 1;
  }
  PV.linesRemaining = PV.height - 1;
  return 1;
}

int CFRSlice(uint8_t *first, int stride, int lineBytes, int n, int *, uint8_t *green, uint8_t *blue) {
  if (!PV.open) return 1;
  if (PV.colour == -1) {
    void *h = reinterpret_cast<void *>(PV.handle);
    HostCallbackSend(h, kCbBandPlanes, reinterpret_cast<intptr_t>(first), reinterpret_cast<intptr_t>(green),
                     reinterpret_cast<intptr_t>(blue));
    HostCallbackSend(h, kCbBandGeometry, PV.linesRemaining, stride, n);
    HostCallbackSend(h, kCbBandReady, 0, 0, 0);
  } else if (PV.buffer) {
    StoreLines(first, stride, lineBytes, n);
  }
  PV.linesRemaining -= n;
  return 1;
}

}  // namespace

void PreviewScaledSize(int width, int height, int *sw, int *sh) {
  while (width > kPreviewMaxWidth) {
    width /= 2;
    height /= 2;
  }
  *sw = width;
  *sh = height;
}

const OutputDeviceT PreviewDevice = {
    ICFRInit, [] { return Shut(); }, [] { return Shut(); }, CFRSh,  Nothing, CFR2StPass,
    CFRSlice, [] { return Shut(); }, [] { return Shut(); }, Nothing};

DescGetter PreviewParams(int) {
  DescGetter getter = FilmRecorderParams(-1);
  PV.full = NameIsFull(RawName());
  if (PV.full) {
    DeviceDescT *d = getter();
    d->NCols = 1;
    d->Cols[0] = -1;
  }
  return getter;
}
