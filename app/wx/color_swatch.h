// CColorSwatch: a window painted all over in one colour (0x00BBGGRR).
#pragma once
#include <wx/window.h>

#include <cstdint>

class CColorSwatch : public wxWindow {
 public:
  CColorSwatch(wxWindow *parent, wxWindowID id, uint32_t color, const wxPoint &pos = wxDefaultPosition,
               const wxSize &size = wxDefaultSize);
  void SetColor(uint32_t color);
  uint32_t Color() const { return m_color; }

 private:
  void OnPaint(wxPaintEvent &);
  uint32_t m_color;
};
