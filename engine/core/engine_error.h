// Engine errors: every code a job can end with, the cleanup list that
// releases what a job holds, and the one way to raise a fatal error.
//
// A fatal error runs the cleanup list with its code and throws EngineFault,
// which the export's error frame (host_interface.h) turns into its result.
// The cleanup list is run once: a routine reached from a cleanup handler that
// must hand its caller a defined result uses EngineRaiseOrReturn, which
// returns while the run is in progress; EngineRaise never returns (reached
// inside a handler it ends that handler, and the run goes on with the next).
#pragma once

// ---------------------------------------------------------------------------
// Engine error codes.  The low 12 bits are a message number whose text lives
// in the language library; 0x8000 marks a hard failure, 0x4000 an error of the
// recorder's server, 0x2000 a recoverable one.  99 and 7000 + n lie outside.
enum EngineError : int {
  kEngineOk = 0,
  kErrNoRasterMemory = 8,  // "Not enough memory to rasterize this image."
  kErrOpenRead = 11,       // open for reading failed
  kErrRead = 12,           // read, seek, tell, size failed; bad BKL content
  kErrBadList = 12,        // a primitives record that does not fit the list
  kErrClose = 13,
  kErrColorPattern = 23,  // "Error in Color Pattern format."
  kErrNoFont = 25,        // "Requested font, ... not found."
  kErrIncompatible = 28,  // incompatible input or option combination
  kErrWriteInput = 29,
  kErrCreate = 30,
  kErrHeapExhausted = 40,
  kErrRotMemory = 48,    // "Not enough memory to rotate this raster image."
  kErrBandFailed = 40,   // "Too many polygon vertices."
  kErrUnsupported = 66,  // "Unsupported operation."
  kErrRowTooLong = 74,   // "Raster line too long to rotate."
  kErrRasterizer = 73,
  kErrTooComplex = 75,  // "Cannot rasterize this image: too complex."
  kErrStopped = 99,     // stopped by the host, or the time-out expired

  // Raster sources.
  kErrRasterCrop = 112,      // "Raster file cropping error."
  kErrTGAFormat = 113,       // "General TARGA format error."
  kErrTGAType = 114,         // "Unsupported TARGA image type."
  kErrTGAMapSize = 115,      // "Unsupported TARGA color map entry size."
  kErrTGAPixelSize = 116,    // "Unsupported TARGA pixel size."
  kErrTIFFormat = 117,       // "General TIFF format error"
  kErrTIFPhotometric = 118,  // "Unsupported TIFF Photometric Interpretation."
  kErrTIFCompression = 119,  // "Unsupported TIFF Compression."
  kErrTIFBits = 120,         // "Unsupported TIFF pixel size." (bits per sample)
  kErrTIFLayout = 121,       // "Unsupported TIFF pixel size." (samples, layout)
  kErrTIFFillOrder = 122,    // "Unsupported TIFF bit order."
  kErrTIFPlanar = 123,       // "Unsupported TIFF pixel order."
  kErrPSDFormat = 124,       // "General PhotoShop format error."
  kErrPSDDepth = 125,        // "Unsupported PhotoShop pixel size."
  kErrPSDMode = 126,         // "Unsupported PhotoShop color mode."
  kErrDTFormat = 161,        // "General Dicomed Tile file format error."
  kErrDTType = 162,          // "Unsupported Dicomed Tile image type."
  kErrKRFormat = 170,        // "General TARGA format error."
  kErrKRType = 171,          // "Unsupported TARGA image type."
  kErrBklNewer = 163,        // "This BKL file requires a newer software version."
  kErrMacBklNewer = 168,     // "This MacCorvad BKL file requires a newer software version of WinCorvad."

  // Exposure set-up and calibration.
  kErrResolution = 142,     // "This film recorder does not support the selected Resolution."
  kErrNoMinExposure = 144,  // "This film recorder does not support Minimum Exposure Time."
  kErrCard8BitSlot = 146,   // "8 bit bus slot detected. Please move CorvadPort to 16 bit bus slot."
  kErrFilmMismatch = 152,   // "The film type does not match the film recorder type. ..."
  kErrCalibrationBad = 153,
  kErrFilmCorrupt = 153,  // "The film type information is corrupt."
  kErrCalibrationRes = 154,
  kErrFilmResolution = 154,  // "The film type does not support the selected resolution."
  kErrOutOfFilm = 0x2003,    // "Camera is out of film. Will try imaging again in 2 minutes. ..."

  // Hard failures.
  kErrArena = 0x8001,         // arena not created or exhausted
  kErrCameraBack = 0x8004,    // "Missing or Wrong Camera Back."
  kErrRecorderComm = 0x8005,  // "Unable to communicate with Film Recorder."
  kErrCommCable = 0x8006,     // "Device communication error, check cable and terminator."
  kErrNotReady = 0x8007,      // "Device not ready."
  kErrNotSupported = 0x8023,  // "Film Recorder not supported."
  kErrNoDevice = 0x8024,      // device id not in the registry
  kErrUnrecognized = 0x8032,  // "Unrecognized device."
  kErrRotIndex = 0x8049,
  kErrCreateHard = 0x808A,
  kErrWriteHard = 0x808B,
  kErrCloseHard = 0x808C,
  kErrNoHostRaster = 0x809B,     // "Rasterization on host is not supported."
  kErrNoDeviceRaster = 0x809C,   // "Rasterization on device is not supported."
  kErrNoProgramFile = 0x8043,    // "Unable to find program to send to Corvad."
  kErrSendProgram = 0x8044,      // "Unable to send program to Corvad."
  kErrProgramVersion = 0x8046,   // "Version of Corvad program is not compatible."
  kErrProgramFirmware = 0x8047,  // "Client detects obsolete firmware revision."
  kErrServerFirmware = 0xC047,   // "Client detects obsolete firmware revision." (server banner)
  kErrCardUnavailable = 0x80A0,  // "Unable to open NT device (driver not loaded or port unavailable)."

  // The recorder's server: its own message number under this flag.
  kErrServerFlag = 0x4000,

  kErrInternalBase = 7000,  // InternalError(n) ends the job with 7000 + n
};

// ---------------------------------------------------------------------------
// Cleanup list.  A node is owned by whoever pushes it (further fields of the
// owner follow the two managed ones: derive from CleanupNodeT).
struct CleanupNodeT;
typedef void (*CleanupHandlerT)(CleanupNodeT *node, int code);
struct CleanupNodeT {
  CleanupHandlerT handler = nullptr;
  CleanupNodeT *next = nullptr;
};

enum CleanupOp : int {
  kCleanupClear = 0,       // empty without calling; 1 when it was not empty
  kCleanupPush = 1,        // at the front; 0 for null, no handler, listed
  kCleanupRemoveCall = 2,  // unlink and call handler(node, 0)
  kCleanupRunAll = 3,      // argument: the code
  kCleanupRemove = 4,      // unlink without calling
};

int CleanupList(int op, CleanupNodeT *node);
int CleanupList(int op, int code);
bool CleanupRunning();
bool CleanupListed(const CleanupNodeT *node);
// Abort-now from inside a handler: drops what is still listed and takes the
// running mark down; answers whether any node was dropped.
bool CleanupAbandon();

// ---------------------------------------------------------------------------
// Fatal errors.
struct EngineFault {
  int code;
};

// Prints the message (if any) on the debug console, runs the cleanup list
// with the code and throws EngineFault.
[[noreturn]] void EngineRaise(int code, const char *message = nullptr);
// The same, except that while a cleanup run is in progress it returns to its
// caller, which then gives a defined, safe result of its own.  For routines
// that the cleanup handlers reach (closing files, devices, streams).
void EngineRaiseOrReturn(int code, const char *message = nullptr);
// An engine consistency check failed: ends the job with 7000 + n.
[[noreturn]] void InternalError(int n);
