// Raster sources: the table that the raster Go phase picks a source from by
// the value of "-rav", the contract every source follows, the line input that
// the file-reading sources share, and the image-line callback through which
// the host hands its lines to the engine.
//
// A source reads its image header, chooses a line converter (pixel_convert.h)
// and a palette, places the image with IMFitImage and IMSetupScaler, and runs
// IMExpose with three procedures through which the pipeline pulls the image
// pass by pass:
//   palette    fills the pass's 256 16-bit colour-table entries for a colour
//              (where the palette leaves entries free: the background value in
//              the first free one, the outside value in the next, 0xFFFF after);
//   begin-pass positions the source at its first stored line for the colour
//              (1 red, 2 green, 3 blue) and clears the split-packet state;
//   get-line   writes the next stored line's channel as PackBits data at *out
//              (exactly one byte a source pixel when decoded) and advances *out.
#pragma once
#include <cstdint>

#include "core/exports.h"
#include "core/file_table.h"
#include "core/host_interface.h"

typedef int (*RasterPaletteProc)(int colour, uint16_t *table, uint16_t background, uint16_t outside);
typedef int (*RasterBeginPassProc)(int colour);
typedef int (*RasterGetLineProc)(uint8_t **out);

// resolution: the job's resolution code; copies: "-nc"; work/workSize: the
// rest of the job's arena; file: the image's engine file id.
typedef int (*RasterSourceProc)(int resolution, int copies, ProgressProc progress, StatusProc status,
                                void *work, int workSize, FileId file);

// Indexed by "-rav": 0 Targa, 1 TIFF, 2 refused (28), 3 PSD, 4 Dicomed tile,
// 5 compressed raster block, 6 lines pulled from the host.
inline constexpr int kRasterSourceCount = 7;
extern const RasterSourceProc RasterSourceTable[kRasterSourceCount];

int TGARead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file);
int PSDRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file);
int GSReadImage(int resolution, int copies, ProgressProc progress, StatusProc status, void *work,
                int workSize, FileId file);
// Raises engine error 28 at once.
int IMNoReader(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
               FileId file);

// Source error codes.
enum RasterSourceError : int {
  kErrRasterCrop = 112,      // "Raster file cropping error."
  kErrTgaFormat = 113,       // "General TARGA format error."
  kErrTgaType = 114,         // "Unsupported TARGA image type."
  kErrTgaMapSize = 115,      // "Unsupported TARGA color map entry size."
  kErrTgaPixelSize = 116,    // "Unsupported TARGA pixel size."
  kErrPsdFormat = 124,       // "General PhotoShop format error."
  kErrPsdDepth = 125,        // "Unsupported PhotoShop pixel size."
  kErrPsdMode = 126,         // "Unsupported PhotoShop color mode."
};

// ---------------------------------------------------------------------------
// Raster line state: the input buffer that IMSetupScaler carves and the
// file-reading sources fill.
struct RasterLineStateT {
  uint8_t *inBuf;    // input buffer
  int inSize;        // its size in bytes
  int lineBound;     // input bytes one stored line may take (set before placement)
  uint8_t *readPtr;  // next unread byte
  uint8_t *dataEnd;  // end of the bytes read (padding included, see RSRefill)
  int eof;           // the file gave fewer bytes than asked
  FileId file;       // the file the refill reads
  int colour;        // channel of the current pass
};
extern RasterLineStateT RasterLine;

// Empties the input buffer (the next refill reads from the file's position).
void RSInputReset(FileId file);
// Makes sure lineBound bytes lie at the read pointer: when fewer remain and
// the file has more, the rest moves to the buffer start and one read fills
// the buffer.  At the end of the file the missing bytes are zeros, so that a
// converter never reads outside the buffer.  CVSrcEnd is set to the end of
// the bytes truly read.
void RSRefill();
// Cuts the input buffer down to a whole number of line bounds (uncompressed
// images).
void RSInputWholeLines();

// The pixel aspect of the job: "-parw"/"-parh" reduced when both are non-zero,
// else the source's own pair (reduced when both are non-zero, else 1 and 1).
void RSPixelAspect(uint32_t ownW, uint32_t ownH, int *parw, int *parh);

// Places a whole source image of width x height on the frame: the job's pixel
// aspect (or the source's own ownW : ownH), the fit, and the scaler over the
// work area, as every source does before it exposes.
void RSPlaceWholeImage(int width, int height, uint32_t ownW, uint32_t ownH, int packedBound,
                       int minLineBuffer, uint8_t *work, int workSize);

// ---------------------------------------------------------------------------
// The image-line callback of the host (GSCallback and GS_SetCallback are
// declared with the exports), as the host-callback source keeps it.
extern GSCallback GSCallbackFn;
extern void *GSCallbackContext;
