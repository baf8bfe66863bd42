/*
 * Paints its client area in one stored colour; SetColor stores the value and requests the repaint
 * that OnPaint carries out.
 */
#include "color_swatch.h"

#include <wx/dcclient.h>

CColorSwatch::CColorSwatch(wxWindow *parent, wxWindowID id, uint32_t color, const wxPoint &pos, const wxSize &size)
    : wxWindow(parent, id, pos, size), m_color(color) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CColorSwatch::OnPaint, this);
}

void CColorSwatch::SetColor(uint32_t color) {
  m_color = color;
  Refresh(false);
}

void CColorSwatch::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  // Red is the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
  const wxColour c(m_color & 0xFF, (m_color >> 8) & 0xFF, (m_color >> 16) & 0xFF);
  dc.SetBrush(wxBrush(c));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(wxPoint(0, 0), GetClientSize());
}
