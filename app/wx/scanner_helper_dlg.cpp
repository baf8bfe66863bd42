// The scanner helper (see the header).
#include "scanner_helper_dlg.h"

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app_utils.h"
#include "language_wx.h"

namespace {

enum : int {
  kWidth = 1091,
  kHeight = 1092,
  kWidthSpin = 1096,
  kHeightSpin = 1097,
  kUnits = 1094,
  kResolution = 1095,
  kFilm = 1098,
  kBestFit = 1026,
  kFillFrame = 1027,
  kOrientation = 1101,
  kScanWidth = 1093,
  kScanHeight = 1099,
  kDpi = 1100,
  kScanSize = 1103,
  kSlideFrame = 1102,
  kScanFrame = 1025,
};
constexpr unsigned kTextLandscape = 57378, kTextPortrait = 57376;

std::string Tenths(double v, const char *unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%0.1f%s", v, unit);
  return text;
}

// A rectangle of w x h centred in size.
wxRect Centred(wxSize size, double w, double h) {
  // Cut to whole pixels before centring, so the position matches the size drawn.
  const int iw = int(w), ih = int(h);
  return wxRect((size.x - iw) / 2, (size.y - ih) / 2, iw, ih);
}

}  // namespace

ScannerHelperResult ScannerHelperCompute(const ScannerHelperInput &in) {
  ScannerHelperResult r;
  // The test below is a negated "in range", so a NaN is refused as well.
  const double W = in.width, H = in.height;
  // A side of 0 would divide by zero below; the figures stay empty.
  if (!(W > 0 && H > 0 && W <= kScannerMaxSide && H <= kScannerMaxSide)) return r;
  r.valid = true;
  r.landscape = W >= H;
  const int res = std::clamp(in.resolution, 0, 3);
  const double a = in.film == 0 ? 1.5 : 1.2183235867446394;
  // Each resolution step doubles the long side, from 2048 up to 16384. Step 1 on film 0 gives 4096
  // by int(4096 / 1.5) = 2730.
  int L = 2048 << res, S = int(L / a);
  const double u = in.centimetres ? 2.54 : 1.0;
  const char *unit = in.centimetres ? "cm" : "in";
  // After the swap L goes with the width and S with the height, so for a portrait longSide is the
  // smaller number.
  if (!r.landscape) std::swap(L, S);
  r.longSide = L, r.shortSide = S;
  // From here on sizes are in inches, whatever unit was typed; only the two scan texts are turned
  // back.
  r.w = W / u, r.h = H / u;
  r.sw = r.w, r.sh = r.h;
  // Filling crops one side of the original to the film's proportions and keeps the other. For 8 x
  // 10 on film 0, 8 * 1.5 = 12 >= 10, so the width shrinks to 10 / 1.5 = 6.67 and the height stays
  // 10.
  if (in.fill) {
    if (r.landscape) {
      if (r.w <= a * r.h)
        r.sh = r.w / a;
      else
        r.sw = a * r.h;
    } else {
      if (r.w * a >= r.h)
        r.sw = r.h / a;
      else
        r.sh = r.w * a;
    }
  }
  // Takes the smaller of the two ratios, so neither side overruns the frame. An uncropped 8 x 10
  // in 2730 x 4096 gives min(341.25, 409.6), rounded to 341.
  const double dpi = r.sw / r.sh >= double(L) / S ? L / r.sw : S / r.sh;
  r.dpi = int(std::min(dpi + 0.5, 1e9));
  r.scanWidth = Tenths(r.sw * u, unit);
  r.scanHeight = Tenths(r.sh * u, unit);
  // The brackets make the first product a double; dpi * dpi in int could overflow. The cap keeps
  // the conversion to int defined.
  if (r.dpi != 0) r.megabytes = int(std::min(r.dpi * (r.dpi * r.sw) * r.sh * 3 / 1048576, 2e9));
  return r;
}

void ScannerHelperPaintSlide(wxDC &dc, wxSize size, const ScannerHelperResult &r) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(wxPoint(0, 0), size);
  const double larger = std::max(r.w, r.h);
  if (!r.valid || !(larger > 0)) return;
  // The original's larger side takes 80% of the window's smaller side. The cropped area is painted
  // second, leaving the lost margins black.
  const double scale = 0.8 * std::min(size.x, size.y) / larger;
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(Centred(size, r.w * scale, r.h * scale));
  dc.SetBrush(wxBrush(wxColour(0x80, 0x80, 0x80)));
  dc.DrawRectangle(Centred(size, r.sw * scale, r.sh * scale));
}

void ScannerHelperPaintScan(wxDC &dc, wxSize size, wxSize slideSize, const ScannerHelperResult &r) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawRectangle(wxPoint(0, 0), size);
  const int larger = std::max(r.longSide, r.shortSide);
  if (!r.valid || larger <= 0) return;
  // Scaled by the slide window's size rather than this one's, so both pictures are drawn to the
  // same measure.
  const double k = 0.8 * std::min(slideSize.x, slideSize.y);
  dc.SetBrush(wxBrush(wxColour(0x80, 0x80, 0x80)));
  dc.DrawRectangle(Centred(size, r.dpi * r.sw * k / larger, r.dpi * r.sh * k / larger));
  // The frame is only an outline and comes last, so the scanned area shows inside it. With k = 80,
  // the uncropped 8 x 10 above is 53 x 66 in a 53 x 80 frame.
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(wxPen(*wxWHITE, 2));
  dc.DrawRectangle(Centred(size, r.longSide * k / larger, r.shortSide * k / larger));
}

CScannerHelperDlg::CScannerHelperDlg(wxWindow *parent) {
  // Must come first: every FindWindow below looks for controls this call creates.
  language::LoadDialog(this, parent, 157);
  auto set = [this](int id, const char *text) {
    if (auto *e = dynamic_cast<wxTextCtrl *>(FindWindow(id))) e->ChangeValue(text);
  };
  set(kWidth, "8");
  set(kHeight, "10");
  auto select = [this](int id, int n) {
    if (auto *c = dynamic_cast<wxChoice *>(FindWindow(id))) c->SetSelection(n);
  };
  select(kResolution, 1);
  select(kUnits, 0);
  select(kFilm, 0);
  if (auto *radio = dynamic_cast<wxRadioButton *>(FindWindow(kFillFrame))) radio->SetValue(true);
  for (int id : {kWidthSpin, kHeightSpin})
    if (auto *spin = dynamic_cast<wxSpinButton *>(FindWindow(id))) spin->SetRange(1, 100);
  // Bound on the dialog, since command events travel up from the controls; Skip lets other
  // handlers see them too.
  auto recompute = [this](wxEvent &e) {
    Compute();
    e.Skip();
  };
  for (int id : {kWidth, kHeight}) Bind(wxEVT_TEXT, recompute, id);
  for (int id : {kUnits, kResolution, kFilm}) Bind(wxEVT_CHOICE, recompute, id);
  for (int id : {kBestFit, kFillFrame}) Bind(wxEVT_RADIOBUTTON, recompute, id);
  // Paint events don't travel up, so these two are bound on the windows themselves. The handlers
  // read m_result when they run, so a Refresh is enough to show new figures.
  wxWindow *slide = FindWindow(kSlideFrame), *scan = FindWindow(kScanFrame);
  if (slide)
    slide->Bind(wxEVT_PAINT, [this, slide](wxPaintEvent &) {
      wxPaintDC dc(slide);
      ScannerHelperPaintSlide(dc, slide->GetClientSize(), m_result);
    });
  if (scan)
    scan->Bind(wxEVT_PAINT, [this, scan, slide](wxPaintEvent &) {
      wxPaintDC dc(scan);
      ScannerHelperPaintScan(dc, scan->GetClientSize(), slide ? slide->GetClientSize() : scan->GetClientSize(),
                             m_result);
    });
  // Compute does nothing until this is set, so it has to precede the first call.
  m_bReady = true;
  Compute();
}

ScannerHelperInput CScannerHelperDlg::ReadInput() const {
  ScannerHelperInput in;
  auto number = [this](int id) {
    auto *e = dynamic_cast<wxTextCtrl *>(FindWindow(id));
    if (!e) return 0.0;
    const std::string text = e->GetValue().utf8_string();
    char *end = nullptr;
    // Reads a leading number and ignores the rest, so "8 in" is 8. Empty text, infinity and NaN
    // become 0, which ScannerHelperCompute refuses.
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(v) ? v : 0.0;
  };
  auto choice = [this](int id) {
    auto *c = dynamic_cast<wxChoice *>(FindWindow(id));
    // A choice without a selection returns -1 and counts as the first entry.
    return c ? std::max(0, c->GetSelection()) : 0;
  };
  in.width = number(kWidth);
  in.height = number(kHeight);
  in.centimetres = choice(kUnits);
  in.resolution = choice(kResolution);
  in.film = choice(kFilm);
  auto *fill = dynamic_cast<wxRadioButton *>(FindWindow(kFillFrame));
  in.fill = fill && fill->GetValue() ? 1 : 0;
  return in;
}

void CScannerHelperDlg::Compute() {
  if (!m_bReady) return;
  m_result = ScannerHelperCompute(ReadInput());
  const ScannerHelperResult &r = m_result;
  auto set = [this](int id, const std::string &text) {
    // ChangeValue sends no text event, unlike SetValue, so filling in results can't set off
    // another round.
    if (auto *e = dynamic_cast<wxTextCtrl *>(FindWindow(id))) e->ChangeValue(wxString::FromUTF8(text));
  };
  set(kOrientation, r.valid ? LoadAppString(r.landscape ? kTextLandscape : kTextPortrait) : "");
  set(kScanWidth, r.scanWidth);
  set(kScanHeight, r.scanHeight);
  set(kDpi, r.valid ? std::to_string(r.dpi) : "");
  set(kScanSize, r.valid ? std::to_string(r.megabytes) : "");
  // No background erase is needed, as both painters cover their whole window first.
  for (int id : {kSlideFrame, kScanFrame})
    if (wxWindow *w = FindWindow(id)) w->Refresh(false);
}
