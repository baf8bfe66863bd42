// The wxWidgets application of a window test program: started before the
// first test, ended after the last.
#pragma once
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

class WxAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "pixa-window-test";
    static char *argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp->CallOnInit());
  }
  void TearDown() override {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
};
