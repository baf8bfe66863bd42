// CSettings: every option of one job (or of a queue's defaults for one file
// type), its archive form, the rules of which option applies to which file
// kind and model, the display texts of the options and the defaults of a
// model and file kind.
//
// Archive layout (little-endian, in this order; the version is the caller's
// and is not stored):
//   0   int32   model type            52  int32     scale
//   4   int32   resolution index      56  uint32    background
//   8   int32   film                  60  8 uint32  pens 1-8
//   12  int32   copies                92  int32     line thickness
//   16  int32   anti-aliasing         96  int32     plotter emulation
//   20  int32   exposure time         100 string    calibration file
//   24  int32   balance red           ..  string    film title
//   28  int32   balance green         ..  int32     raster to file
//   32  int32   balance blue          ..  string    raster path
//   36  int32   gamma                 version 5 and later only:
//   40  double  aspect (IEEE)         ..  5 int32   colour mode, contrast,
//   48  int32   cropping                            compression, rotation,
//                                                   interpolation
// A string is its length (one byte below 255; else 0xFF and 16 bits below
// 0xFFFE; else 0xFF, 0xFFFF and 32 bits) and its characters, no terminator.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "wclib_export.h"

// File kinds: the file-type codes, plus kinds of the application.
enum SettingsFileKind : int {
  kKindPSD = 0,
  kKindTIFF = 1,
  kKindTarga = 2,
  kKindHPGL = 3,
  kKindBKL = 4,
  kKindPKL = 5,
  kKindKL = 6,
  kKindDicomed = 7,
  kKindBKLTarga = 8,
  kKindJPEG = 9,
  kKindMetafile = 10,
  kKindPCX = 11,
  kKindBMP = 12,
  kKindPNG = 13,
  kKindBKLCompressed = 14,
  kKindFilmOnly = 15,
  kKindDriver = 16,
};

// Option numbers of OptionAvailable and GetText.
enum SettingsOption : int {
  kOptResolution = 0,
  kOptFilm = 1,
  kOptCopies = 2,
  kOptAntiAlias = 3,
  kOptExposure = 4,
  kOptBalance = 5,
  kOptGamma = 6,
  kOptCropping = 7,
  kOptScale = 8,
  kOptAspect = 9,
  kOptBackground = 10,
  kOptPens = 11,
  kOptLastPen = 18,
  kOptLineThickness = 19,
  kOptPlotter = 20,
  kOptColorMode = 21,
  kOptContrast = 22,
  kOptRotation = 23,
  kOptInterpolation = 24,
};

class WCLIB_EXPORT CSettings {
 public:
  CSettings();
  // Copies every field but the five paper fields: a copy starts with the
  // paper defaults, an assignment keeps the paper fields it had.
  CSettings(const CSettings &other);
  CSettings &operator=(const CSettings &other);
  virtual ~CSettings();

  // Stores or loads (as the archive says) in the layout above; the five
  // trailing values only from version 5 on.  A short or damaged archive ends
  // the load with the archive's exception; the fields read so far stay.
  void Serialize(platform::Archive &archive, int version);

  static std::string formatColor(unsigned long color);  // "R%d/G%d/B%d"
  std::string GetText(int option, int fileKind) const;
  // Every text GetText can show for an option of fixed choices (the
  // resolutions, anti alias, cropping, line thickness, the plotters, ...),
  // the widest of a percentage option, and "n/a": what a list column of
  // that option must have room for.
  static std::vector<std::string> ChoiceTexts(int option);
  static bool OptionAvailable(int option, int fileKind, int modelType);
  void SetDefault(int modelType, int fileKind);

 private:
  std::string ValueText(int option) const;  // GetText of an option that applies

 public:
  static constexpr double kMinAspect = 0.001, kMaxAspect = 9999;
  static bool AspectInRange(double a) { return a >= kMinAspect && a <= kMaxAspect; }  // false for NaN

  int m_nModelType;               // row of the recorder model table; -1 not set
  int m_nResolution;              // 0 2K, 1 4K, 2 8K, 3 16K
  int m_nFilm;                    // 1-9 a film; 0 a calibration table; -1 unknown calibration
  int m_nCopies;                  // 1-999
  int m_nAntiAlias;               // 0 none, 1, 2
  int m_nExposure;                // seconds, 0 fastest
  int m_nRed, m_nGreen, m_nBlue;  // balance, percent
  int m_nGamma;                   // 8.8 fixed point
  double m_dAspect;               // pixel aspect, kMinAspect to kMaxAspect
  int m_nCropping;                // 0 best fit, 1 fill frame
  int m_nScale;                   // percent
  uint32_t m_dwBackground;        // 0x00BBGGRR
  uint32_t m_dwPens[8];
  int m_nLineThickness;        // pixels, 0 default
  int m_nPlotter;              // index of the plotter list
  int m_nColorMode;            // old recorders: 0 fast, 1 fine, 2 extra fine
  int m_nContrast;             // old recorders: 0 hard, 1 soft
  int m_nCompression;          // printer driver: 0 medium, 1 high
  int m_nRotation;             // 0 none, 1 automatic, 2 90 CCW, 3 180, 4 90 CW
  int m_nInterpolation;        // 0 off, 1 on
  std::string m_strKCFFile;    // calibration file name, or the film's name
  std::string m_strFilmTitle;  // calibration title, or the film's name
  int m_bRasterToFile;
  std::string m_strRasterPath;

  // The printer driver's paper settings: only its settings page reads and
  // writes them; they start as the first paper size (index 0), in inches,
  // 11 x 8 (the size the settings page falls back to), landscape.
  int m_nPaperIndex;
  int m_nPaperUnits;  // 0 inches (hundredths), 1 millimetres
  int m_nPaperWidth;
  int m_nPaperHeight;
  int m_nOrientation;  // 0 landscape, 1 portrait

 private:
  void CopyFrom(const CSettings &other);
  void SetPaperDefaults();
};
