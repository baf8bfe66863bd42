// CClrButton: a push button that shows a colour swatch beside its caption
// and lets the user pick a colour.
//
// The button's image is its caption on the button face with a black-framed
// square of the colour at the right; "indifferent" (no single colour) shows
// a black diagonal cross-hatch in the square instead.  A click runs the
// colour chooser: a choice sets the colour and the click goes on to the
// parent; a cancel keeps everything and the parent hears nothing.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>

#include <functional>

#include "gsource.h"

class PIXA_EXPORT CClrButton : public wxButton {
 public:
  // Asks the user for a colour, starting from `color`; true with the chosen
  // colour in `color`, false when cancelled.
  using ColorChooser = std::function<bool(wxWindow *parent, COLORREF &color)>;

  CClrButton(wxWindow *parent, wxWindowID id, const wxString &caption, const wxPoint &pos = wxDefaultPosition,
             const wxSize &size = wxDefaultSize);
  ~CClrButton() override;

  void SetColor(COLORREF color);
  COLORREF GetColor() const { return m_color; }
  void SetIndifferent(bool indifferent);
  bool GetIndifferent() const { return m_indifferent; }

  // Runs the chooser; answers whether the click is handled here (true on
  // cancel) or also goes to the parent (false after a choice).
  bool OnClicked();

  // Replaces the chooser (the system's colour dialog by default).
  void SetColorChooser(ColorChooser chooser) { m_chooser = std::move(chooser); }
  static bool RunColorDialog(wxWindow *parent, COLORREF &color);

  // The caption lives in the image: the button itself shows no text.
  void SetLabel(const wxString &caption) override;
  wxString GetCaption() const { return m_caption; }

  // The image built last (invalid before the first).
  const wxBitmap &GetImage() const { return m_image; }

 private:
  void RebuildImage();
  void OnButton(wxCommandEvent &event);

  COLORREF m_color = 0;
  bool m_indifferent = false;
  wxString m_caption;
  ColorChooser m_chooser = &CClrButton::RunColorDialog;
  wxBitmap m_image;
};
