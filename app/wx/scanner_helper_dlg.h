// CScannerHelperDlg: the scanner helper (dialog 157).  It computes the
// scanning resolution that a picture of a given size needs to fill the film
// frame at a chosen recorder resolution, and paints the slide and the scan.
#pragma once
#include <wx/dialog.h>

#include <string>

class wxDC;

struct ScannerHelperInput {
  double width = 8, height = 10;  // picture, in the chosen unit
  int centimetres = 0;            // 0 inches, 1 centimetres
  int resolution = 1;             // 0 2k .. 3 16k
  int film = 0;                   // 0 35mm, 1 120, 2 220, 3 4x5
  int fill = 1;                   // 0 best fit, 1 fill frame
};

struct ScannerHelperResult {
  bool valid = false;  // false: the picture's size was refused (not above 0)
  bool landscape = false;
  int longSide = 0, shortSide = 0;  // frame pixels, exchanged for a portrait picture
  double w = 0, h = 0;              // the picture in inches
  double sw = 0, sh = 0;            // the scan area in inches
  int dpi = 0;
  int megabytes = 0;
  std::string scanWidth, scanHeight;  // "6.7in" and the like
};

// Picture sides above this are refused like 0: they are no picture sizes and
// would overflow the figures.
inline constexpr double kScannerMaxSide = 100000;

ScannerHelperResult ScannerHelperCompute(const ScannerHelperInput &in);
// Paint the two frames, each of the given size; the scan takes its 80% size
// from the slide frame's smaller side, so that both pictures share one scale.
void ScannerHelperPaintSlide(wxDC &dc, wxSize size, const ScannerHelperResult &r);
void ScannerHelperPaintScan(wxDC &dc, wxSize size, wxSize slideSize, const ScannerHelperResult &r);

class CScannerHelperDlg : public wxDialog {
 public:
  explicit CScannerHelperDlg(wxWindow *parent);
  // Reads the controls, computes and shows the results (once ready).
  void Compute();
  const ScannerHelperResult &Result() const { return m_result; }

 private:
  ScannerHelperInput ReadInput() const;
  ScannerHelperResult m_result;
  bool m_bReady = false;
};
