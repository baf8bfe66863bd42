// An integer edit with a range: anything else is refused with the class
// library's standard text ("Please enter an integer between ..."), through
// the message service that tests replace, and the focus goes back to it.
#pragma once
#include <wx/validate.h>

class CRangeValidator : public wxValidator {
 public:
  CRangeValidator(int *value, int low, int high) : m_value(value), m_low(low), m_high(high) {}
  wxObject *Clone() const override { return new CRangeValidator(*this); }

  bool Validate(wxWindow *) override;
  bool TransferToWindow() override;
  bool TransferFromWindow() override;

 private:
  bool Parse(int *out) const;

  int *m_value;
  int m_low, m_high;
};

// Puts a range validator on the dialog's edit id.
void SetRangeValidator(wxWindow *dialog, int id, int *value, int low, int high);
