#include "color_button.h"

#include <wx/colordlg.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

namespace {

wxColour ToColour(COLORREF c) { return wxColour(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c)); }

}  // namespace

CClrButton::CClrButton(wxWindow *parent, wxWindowID id, const wxString &caption, const wxPoint &pos, const wxSize &size)
    // The caption is drawn into the image; the button shows only the image.
    : wxButton(parent, id, caption, pos, size, wxBU_NOTEXT), m_caption(caption) {
  Bind(wxEVT_BUTTON, &CClrButton::OnButton, this);
}

CClrButton::~CClrButton() = default;

void CClrButton::SetColor(COLORREF color) {
  m_color = color;
  RebuildImage();
}

void CClrButton::SetLabel(const wxString &caption) {
  m_caption = caption;
  wxButton::SetLabel(caption);
  if (m_image.IsOk()) RebuildImage();
}

void CClrButton::SetIndifferent(bool indifferent) {
  m_indifferent = indifferent;
  RebuildImage();
}

bool CClrButton::RunColorDialog(wxWindow *parent, COLORREF &color) {
  wxColourData data;
  data.SetColour(ToColour(color));
  wxColourDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  const wxColour c = dialog.GetColourData().GetColour();
  color = MakeColorRef(c.Red(), c.Green(), c.Blue());
  return true;
}

bool CClrButton::OnClicked() {
  COLORREF chosen = m_color;
  if (!m_chooser || !m_chooser(this, chosen)) return true;
  m_color = chosen;
  m_indifferent = false;
  RebuildImage();
  return false;
}

void CClrButton::OnButton(wxCommandEvent &event) {
  if (!OnClicked()) event.Skip();  // the parent hears of the click too
}

// The image: with the client size (w, h), a swatch of side s = h - 8 and the
// caption's width t = w - s - 10; the caption on the button face in
// (0, 0, t, s), a black frame around (t, 0, t + s, s), inside it the colour
// or the cross-hatch.  A button too small for it keeps its image.
void CClrButton::RebuildImage() {
  const wxSize client = GetClientSize();
  const int s = client.y - 8;
  const int t = client.x - s - 10;
  if (s < 3 || t < 0) return;
  wxBitmap bitmap(t + s, s, 24);
  if (!bitmap.IsOk()) return;
  {
    wxMemoryDC dc(bitmap);
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(face));
    dc.DrawRectangle(0, 0, t, s);
    if (t > 0) {
      wxDCClipper clip(dc, wxRect(0, 0, t, s));
      dc.SetFont(GetParent() ? GetParent()->GetFont() : GetFont());
      dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
      dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      wxCoord tw = 0, th = 0;
      dc.GetTextExtent(m_caption, &tw, &th);
      dc.DrawText(m_caption, 0, std::max(0, (s - th) / 2));
    }
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(t, 0, s, s);
    dc.SetPen(*wxTRANSPARENT_PEN);
    if (m_indifferent) {
      dc.SetBrush(*wxWHITE_BRUSH);
      dc.DrawRectangle(t + 1, 1, s - 2, s - 2);
      dc.SetBrush(wxBrush(*wxBLACK, wxBRUSHSTYLE_CROSSDIAG_HATCH));
    } else {
      dc.SetBrush(wxBrush(ToColour(m_color)));
    }
    dc.DrawRectangle(t + 1, 1, s - 2, s - 2);
  }
  m_image = bitmap;
  SetBitmap(m_image);
  Refresh();
}
