// The window resources of the language library under a real window system
// (xvfb): every dialog template with its controls, the modal results of
// buttons 1 and 2, spin controls tied to their edits, the menus, the
// accelerators, the toolbar and the icons.  Writes a screenshot of each
// dialog into the build folder (screenshots/) for a person to look at.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "language_wx.h"
#include "support/texts_fit.h"
#include "support/window_support.h"

namespace {

using testsupport::Click;
using testsupport::DriveModal;
using testsupport::Screenshot;

// Compares the dialogs, pages, menus, accelerators, toolbar, icons and bitmaps of a language
// library with tables written out here. main starts the window system, opens the library, attaches
// it to the loaders and makes the frame that parents the test windows; only then do the tests run.
// Rows of kDialogs feed two parameterized suites, one that loads and photographs each template and
// one that ends each modal dialog in four ways. A control's Kind decides, in ClassOf and
// CheckControls, which window class and which properties are expected of it. The remaining tests
// check layout, spin controls and menus on particular templates or on everything the library
// holds.
enum Kind {
  kText,
  kEdit,
  kButton,
  kDefault,
  kCheck,
  kRadio,
  kGroup,
  kCombo,
  kComboSorted,
  kList,
  kScroll,
  kFrame,
  kSpin,
  kSwatch,
  kPicture
};
// Only kDialog goes through LoadDialog and into the modal tests. kPage and kChild both load as
// panels with LoadPage and differ here only in the name of their screenshot.
enum TemplateKind { kDialog, kPage, kChild };

// One control as the catalogue lists it; for a picture, id is its bitmap.
struct ControlSpec {
  Kind kind;
  // -1 marks a control without a number of its own, for which the id checks are skipped. Numbers
  // need only be unique within one template: 1079 is a check box in 130 and a button in 137.
  int id;
  // Compared for texts, buttons, check boxes, radio buttons and group boxes. For the other kinds
  // it stays empty and is not used as an expected label.
  const char *text;
};
// One row describes one template and becomes the parameter of the suites below.
struct DialogSpec {
  unsigned id;
  TemplateKind kind;
  const char *caption;
  // A lower bound, not the exact size: the tests turn it into pixels and accept a larger window.
  int width, height;  // dialog units
  // The order counts, because CheckControls pairs the entries with the window's children by
  // position.
  std::vector<ControlSpec> controls;
};

// The 21 templates of the catalogue, controls in their order.
const std::vector<DialogSpec> kDialogs = {
    {103,
     kDialog,
     "About WinCorvad32",
     218,
     183,
     {
         {kText, 1077, "Set by data file"},
         {kDefault, 1, "OK"},
         {kText, 1054, "Set by data file"},
         {kText, -1, "This software is based in part on the work of the Independent JPEG Group (IJG)."},
         {kText, -1, "This software uses the zlib general purpose compression library."},
         {kPicture, 108, ""},
     }},
    {104,
     kDialog,
     "Job Information",
     237,
     69,
     {
         {kDefault, 1, "OK"},
         {kText, 1016, "<program supplied>"},
     }},
    {105,
     kDialog,
     "Global driver settings",
     228,
     118,
     {
         {kDefault, 1, "OK"},
         {kButton, 2, "Cancel"},
         {kCheck, 1103, "Enable Lotus Freelance Workaround"},
         {kCheck, 1091, "Enable Fine Contour Technology(TM)"},
         {kButton, 1108, "Status/Info"},
         {kGroup, -1, "Disk space usage"},
         {kText, -1, "Minimum free (MB)"},
         {kEdit, 1067, ""},
         {kText, -1, "Enter 0 to disable"},
         {kGroup, -1, "Miscellaneous"},
         {kCheck, 1092, "Enable ATM(TM) Color Font Fix"},
     }},
    {130,
     kDialog,
     "Add/Modify Queue",
     214,
     198,
     {
         {kText, -1, "Film recorder type"},
         {kCombo, 1000, ""},
         {kText, -1, "Port type"},
         {kCombo, 1002, ""},
         {kText, -1, "Detection method"},
         {kCombo, 1005, ""},
         {kText, -1, "Found"},
         {kList, 1006, ""},
         {kText, -1, "Queue/printer name"},
         {kEdit, 1055, ""},
         {kButton, 1003, "Detect film recorder"},
         {kButton, 2, "Cancel"},
         {kDefault, 1, "OK"},
         {kCheck, 1079, "Make this the default printer"},
     }},
    {134,
     kChild,
     "",
     188,
     37,
     {
         {kCombo, 1007, ""},
         {kText, -1, "Open as type:"},
         {kText, -1, "Copies:"},
         {kEdit, 1063, ""},
         {kSpin, 1113, ""},
     }},
    {135,
     kDialog,
     "Select file type",
     186,
     95,
     {
         {kDefault, 1, "OK"},
         {kButton, 2, "Abort drop"},
         {kText, 1009, "The file type could not be detected"},
         {kCombo, 1008, ""},
         {kButton, 5, "Skip this file"},
     }},
    {137,
     kPage,
     "Color balance and gamma correction",
     227,
     214,
     {
         {kText, -1, "Brightness"},
         {kGroup, -1, "Color Balance"},
         {kEdit, 1010, ""},
         {kText, -1, "%"},
         {kScroll, 1011, ""},
         {kText, -1, "25%"},
         {kText, -1, "400%"},
         {kText, -1, "Red"},
         {kEdit, 1012, ""},
         {kText, -1, "%"},
         {kScroll, 1013, ""},
         {kText, -1, "Green"},
         {kEdit, 1014, ""},
         {kText, -1, "%"},
         {kScroll, 1015, ""},
         {kText, -1, "Blue"},
         {kEdit, 1016, ""},
         {kText, -1, "%"},
         {kScroll, 1017, ""},
         {kText, -1, "Gamma"},
         {kEdit, 1018, ""},
         {kScroll, 1019, ""},
         {kFrame, 1024, ""},
         {kText, -1, "Input Intensity"},
         {kText, -1, "Output\nIntensity"},
         {kGroup, -1, "Gamma Correction"},
         {kButton, 1079, "Default"},
     }},
    {139,
     kPage,
     "Misc. image options",
     232,
     212,
     {
         {kGroup, -1, "Pixel Aspect Ratio"},
         {kText, -1, "In Pixel-Height/Pixel-Width:"},
         {kEdit, 1025, ""},
         {kGroup, 1013, "Compression"},
         {kCombo, 1012, ""},
         {kGroup, -1, "Raster Options"},
         {kRadio, 1026, "Best fit"},
         {kRadio, 1027, "Fill frame"},
         {kPicture, 150, ""},
         {kPicture, 149, ""},
         {kText, -1, "Rotation:"},
         {kCombo, 1018, ""},
         {kCheck, 1019, "Enable Interpolation"},
         {kGroup, -1, "Scaling"},
         {kText, -1, "Scale fact."},
         {kEdit, 1028, ""},
         {kText, -1, "%"},
         {kText, -1, "25%"},
         {kScroll, 1029, ""},
         {kText, -1, "400%"},
         {kGroup, -1, "Exposure Speed"},
         {kRadio, 1031, "Fastest"},
         {kRadio, 1032, "Timed:"},
         {kEdit, 1033, ""},
         {kText, -1, "seconds"},
         {kGroup, -1, "Background Color"},
         {kSwatch, 1041, ""},
         {kButton, 1034, "Change..."},
         {kGroup, -1, "Anti Alias"},
         {kCombo, 1030, ""},
         {kButton, 1079, "Default"},
         {kGroup, -1, "Old KFR options"},
         {kCombo, 1114, ""},
         {kCombo, 1115, ""},
     }},
    {140,
     kPage,
     "HPGL and line options",
     230,
     191,
     {
         {kButton, 1052, "Change..."},       {kSwatch, 1053, ""}, {kGroup, -1, "Pen colors"},
         {kGroup, -1, "Plotter to emulate"}, {kCombo, 1050, ""},  {kText, -1, "1:"},
         {kButton, 1035, "Change..."},       {kSwatch, 1042, ""}, {kText, -1, "2:"},
         {kButton, 1036, "Change..."},       {kSwatch, 1043, ""}, {kText, -1, "3:"},
         {kButton, 1037, "Change..."},       {kSwatch, 1044, ""}, {kText, -1, "4:"},
         {kButton, 1038, "Change..."},       {kSwatch, 1045, ""}, {kText, -1, "5:"},
         {kButton, 1039, "Change..."},       {kSwatch, 1046, ""}, {kText, -1, "6:"},
         {kButton, 1040, "Change..."},       {kSwatch, 1047, ""}, {kText, -1, "7:"},
         {kButton, 1048, "Change..."},       {kSwatch, 1049, ""}, {kText, -1, "8:"},
         {kGroup, -1, "Line thickness"},     {kCombo, 1051, ""},  {kButton, 1079, "Default"},
     }},
    {141,
     kPage,
     "Film and resolution",
     213,
     185,
     {
         {kText, -1, "Film"},
         {kComboSorted, 1055, ""},
         {kGroup, -1, "Resolution"},
         {kRadio, 1057, "Fast (2000 line)"},
         {kRadio, 1058, "Fine (4000 lines)"},
         {kRadio, 1059, "Extra fine (8000 lines)"},
         {kRadio, 1060, "Ultra fine (16000 lines)"},
         {kGroup, -1, "Copies"},
         {kSpin, 1062, ""},
         {kEdit, 1063, ""},
         {kButton, 1079, "Default"},
         {kGroup, 1008, "Paper settings"},
         {kCombo, 1000, ""},
         {kRadio, 1001, "Landscape"},
         {kRadio, 1002, "Portrait"},
         {kEdit, 1003, ""},
         {kEdit, 1004, ""},
         {kRadio, 1005, "Inches"},
         {kRadio, 1006, "mm"},
         {kText, 1009, "W"},
         {kText, 1010, "x H"},
     }},
    {142,
     kDialog,
     "Queue configuration",
     278,
     87,
     {
         {kDefault, 1, "OK"},
         {kButton, 2, "Cancel"},
         {kEdit, 1064, ""},
         {kGroup, -1, "Drop box path"},
         {kButton, 1065, "Browse..."},
         {kGroup, -1, "Log file"},
         {kCheck, 1084, "Enable logging"},
         {kButton, 1085, "Delete log file"},
         {kButton, 1086, "Show log file"},
     }},
    {143,
     kDialog,
     "General configuration",
     196,
     191,
     {
         {kDefault, 1, "OK"},
         {kButton, 2, "Cancel"},
         {kGroup, -1, "Drop box system"},
         {kText, -1, "Periodic scan time (s):"},
         {kEdit, 1066, ""},
         {kGroup, -1, "Queue behavior"},
         {kCheck, 1083, "Enable print job auto deletion"},
         {kCheck, 1084, "Auto start queues"},
         {kEdit, 1088, ""},
         {kText, -1, "Raster buffer size (kB)"},
         {kEdit, 1091, ""},
         {kText, -1, "On the fly rotation buffer (MB)"},
         {kEdit, 1090, ""},
         {kText, -1, "Queue block time (min)"},
         {kCheck, 1020, "Enable unattended operation features"},
         {kGroup, -1, "Miscellaneous"},
         {kCheck, 1089, "Enable job numbers"},
         {kCheck, 1104, "Enable sounds"},
     }},
    {144,
     kDialog,
     "Diagnostics",
     211,
     100,
     {
         {kDefault, 1, "Run test"},
         {kButton, 2, "Cancel"},
         {kText, 1072, "Firmware version:"},
         {kText, -1, "Corvad memory:"},
         {kText, -1, "RIP Version:"},
         {kText, -1, "Test status:"},
         {kText, 1073, ""},
         {kText, 1074, ""},
         {kText, 1076, ""},
         {kText, 1077, ""},
     }},
    {145,
     kPage,
     "Internal use only options",
     207,
     85,
     {
         {kGroup, -1, "Generate BKL options"},
         {kCheck, 1074, "Raster to file"},
         {kEdit, 1075, ""},
         {kText, -1, "File name"},
         {kText, -1, "Note: If the file name ends with '.TGA' a TGA header will be prepended to the file."},
     }},
    {146,
     kDialog,
     "Add/Modify BKL generator",
     263,
     113,
     {
         {kText, -1, "Film recorder type"},
         {kCombo, 1000, ""},
         {kText, -1, "Driver name"},
         {kEdit, 1080, ""},
         {kText, -1, "Destination directory"},
         {kEdit, 1081, ""},
         {kButton, 1065, "Browse"},
         {kButton, 2, "Cancel"},
         {kDefault, 1, "OK"},
         {kCheck, 1079, "Make this the default printer"},
     }},
    {153,
     kDialog,
     "BKL generator administration",
     198,
     92,
     {
         {kDefault, 1, "Done"},
         {kList, 1081, ""},
         {kButton, 1082, "Add generator"},
         {kButton, 1083, "Delete generator"},
         {kButton, 1084, "Change path"},
     }},
    {156,
     kDialog,
     "Preview resolution",
     300,
     118,
     {
         {kDefault, 1, "OK"},
         {kButton, 2, "Cancel"},
         {kGroup, -1, "Select preview resolution"},
         {kRadio, 1087, "Minimum"},
         {kRadio, 1088, "Suggested"},
         {kRadio, 1089, "Force maximum"},
         {kText, -1,
          "Note: The amount of memory outlined above is memory required in ADDITION to the requirements of operating "
          "system and WinCorvad. For good performance you will need 32MB plus the above amount."},
         {kText, 1090, "<Filled in by dialog>"},
     }},
    {157,
     kDialog,
     "Scanner Helper",
     328,
     190,
     {
         {kGroup, -1, "Settings"},
         {kText, -1, "Picture width:"},
         {kEdit, 1091, ""},
         {kSpin, 1096, ""},
         {kCombo, 1094, ""},
         {kText, -1, "Picture height:"},
         {kEdit, 1092, ""},
         {kSpin, 1097, ""},
         {kText, -1, "Film rec. resol.:"},
         {kCombo, 1095, ""},
         {kText, -1, "Film type:"},
         {kCombo, 1098, ""},
         {kRadio, 1026, "Best fit"},
         {kRadio, 1027, "Fill frame"},
         {kPicture, 150, ""},
         {kPicture, 149, ""},
         {kGroup, -1, "Result"},
         {kText, -1, "Scan width:"},
         {kEdit, 1093, ""},
         {kText, -1, "Scan height:"},
         {kEdit, 1099, ""},
         {kText, -1, "Optimal scanner DPI:"},
         {kEdit, 1100, ""},
         {kText, -1, "Scan"},
         {kText, -1, "Slide"},
         {kFrame, 1102, ""},
         {kFrame, 1025, ""},
         {kDefault, 1, "Exit"},
         {kText, -1, "Orientation:"},
         {kEdit, 1101, ""},
         {kText, -1,
          "This dialog calculates the minimum DPI setting for scanning an image that is to be printed on a "
          "Kestrelvision film recorder."},
         {kText, -1, "Scan size (MB):"},
         {kEdit, 1103, ""},
     }},
    {170,
     kDialog,
     "Alignment pattern",
     184,
     122,
     {
         {kDefault, 1, "Start"},
         {kButton, 2, "Cancel"},
         {kText, -1,
          "The alignment pattern is used to align third party bulk loader cameras. This is not necessary for "
          "Kestrelvision camerabacks.\nOn one other maker's bulk loader camera system, part of the pattern is hidden "
          "behind the film mask.\nNote: This command cannot be aborted."},
         {kText, -1, "Brightness (10-200):"},
         {kEdit, 1010, ""},
         {kText, -1, "Duration (min):"},
         {kEdit, 1106, ""},
     }},
    {173,
     kDialog,
     "Queue port",
     215,
     47,
     {
         {kDefault, 1, "Exit"},
         {kText, -1, "The queue is attached to:"},
         {kText, 1106, ""},
         {kButton, 1107, "Change"},
     }},
    {174,
     kDialog,
     "Fine Contour Technology",
     237,
     74,
     {
         {kDefault, 1, "OK"},
         {kText, -1,
          "Fine Contour Technology(TM) dramatically improves the quality of smooth gradient fills generated by "
          "Microsoft Powerpoint®."},
         {kText, 1109, ""},
     }},
};

// The initial items of the drop-down lists that have them.
const std::map<std::pair<unsigned, int>, std::vector<const char *>> kItems = {
    {{139, 1012}, {"medium", "high"}},
    {{139, 1018}, {"none", "automatic", "90 degrees CCW", "180 degrees", "90 degrees CW"}},
    {{139, 1114}, {"Fast Color", "Fine Color", "Extra Fine Color"}},
    {{139, 1115}, {"Hard Contrast", "Soft Contrast"}},
    {{157, 1094}, {"inches", "cm"}},
    {{157, 1095}, {"2k", "4k", "8k", "16k"}},
    {{157, 1098}, {"35mm", "120", "220", "4x5"}},
};

// Menus as the catalogue lists them: depth, command (0 a pop-up, -1 a
// separator), text.
struct MenuLine {
  // In a menu bar the titles have depth 0 and their entries 1. The pop-up 103 has no titles, so
  // its entries start at 0.
  int depth, id;
  std::string text;
  // Compares depth, number and text, which lets EXPECT_EQ compare whole menus as vectors.
  bool operator==(const MenuLine &) const = default;
};
// A menu is written flat: the entries of a submenu follow their title at once, one level deeper.
// In 101, "&Web site" at depth 1 with number 0 is followed by 32833 and 32836 at depth 2. Texts
// keep the ampersand of the mnemonic and the shortcut after the tab.
const std::map<unsigned, std::vector<MenuLine>> kMenus = {
    {101,
     {
         {0, 0, "&File"},
         {1, 57600, "&New Queue\tCtrl+N"},
         {1, -1, ""},
         {1, 32827, "General configuration"},
         {1, 57686, "Driver configuration"},
         {1, 32832, "BKL Generator Configuration"},
         {1, -1, ""},
         {1, 57665, "E&xit"},
         {0, 0, "&View"},
         {1, 59392, "&Toolbar"},
         {1, 59393, "&Status Bar"},
         {0, 0, "&Help"},
         {1, 57664, "&About WinCorvad..."},
         {1, 0, "&Web site"},
         {2, 32833, "&Kestrelvision home page"},
         {2, 32836, "&White papers"},
         {1, -1, ""},
         {1, 32834, "&Scanner helper"},
     }},
    {129,
     {
         {0, 0, "&File"},
         {1, 57600, "&New Queue\tCtrl+N"},
         {1, 32772, "&Delete Queue"},
         {1, -1, ""},
         {1, 32827, "General Configuration"},
         {1, 57686, "Driver configuration"},
         {1, 32832, "BKL Generator Configuration"},
         {1, -1, ""},
         {1, 32826, "Queue Configuration"},
         {1, 32829, "Queue Port"},
         {1, 0, "Diagnostics"},
         {2, 32828, "Communication Test"},
         {2, 32837, "Alignment Pattern"},
         {1, -1, ""},
         {1, 57665, "E&xit"},
         {0, 0, "&Job"},
         {1, 32820, "&Start queue"},
         {1, 32784, "St&op queue"},
         {1, -1, ""},
         {1, 32773, "&Add"},
         {1, 57637, "Paste\tCtrl+V"},
         {1, 32831, "&Preview\tCtrl+P"},
         {1, 57635, "&Delete\tCtrl+X"},
         {1, -1, ""},
         {1, 32824, "&Move to top"},
         {1, 57642, "Select All\tCtrl+A"},
         {0, 0, "&View"},
         {1, 59392, "&Toolbar"},
         {1, 59393, "&Status Bar"},
         {1, -1, ""},
         {1, 0, "Default settings"},
         {2, 32787, "View BKL defaults"},
         {2, 57685, "View BMP defaults"},
         {2, 32793, "View Dicomed defaults"},
         {2, 32789, "View HPGL defaults"},
         {2, 57683, "View JPEG defaults"},
         {2, 32788, "View KL defaults"},
         {2, 57684, "View PCX defaults"},
         {2, 32792, "View Photoshop (PSD) defaults"},
         {2, 32790, "View TARGA defaults"},
         {2, 32791, "View TIFF defaults"},
         {1, -1, ""},
         {1, 32806, "Anti alias"},
         {1, 32807, "Aspect ratio"},
         {1, 32808, "Color balance"},
         {1, 32809, "Copies"},
         {1, 32810, "Cropping"},
         {1, 32813, "Exposure speed"},
         {1, 32814, "Film type"},
         {1, 32815, "Gamma correction"},
         {1, 57480, "Interpolation"},
         {1, 32811, "Line thickness"},
         {1, 32812, "Plotter emulation"},
         {1, 32816, "Resolution"},
         {1, 57479, "Rotation"},
         {1, 32817, "Scaling"},
         {1, 32785, "Size"},
         {1, 32786, "Time"},
         {0, 0, "&Window"},
         {1, 57650, "&Cascade"},
         {1, 57651, "&Tile"},
         {0, 0, "&Help"},
         {1, 57664, "&About WinCorvad..."},
         {1, 0, "&Web site"},
         {2, 32833, "&Kestrelvision home page"},
         {2, 32836, "&Technical Info"},
         {1, -1, ""},
         {1, 32834, "&Scanner helper"},
     }},
    {130,
     {
         {0, 0, "&File"},
         {1, 57600, "&New Queue\tCtrl+N"},
         {1, -1, ""},
         {1, 32827, "General Configuration"},
         {1, 57686, "Driver configuration"},
         {1, 32832, "BKL Generator Configuration"},
         {1, -1, ""},
         {1, 32826, "Queue Configuration"},
         {1, 32829, "Queue Port"},
         {1, 32828, "Diagnostics"},
         {1, -1, ""},
         {1, 57665, "E&xit"},
         {0, 0, "&Window"},
         {1, 57650, "&Cascade"},
         {1, 57651, "&Tile"},
         {1, -1, ""},
         {1, 57602, "&Close\tCtrl+F4"},
         {0, 0, "&Help"},
         {1, 57664, "&About WinCorvad..."},
         {1, 0, "&Web site"},
         {2, 32833, "&Kestrelvision home page"},
         {2, 32836, "&White papers"},
         {1, -1, ""},
         {1, 32834, "&Scanner helper"},
     }},
    {103,
     {
         {0, 33002, "Settings"},
         {0, 33001, "Preview"},
         {0, 33000, "Info"},
     }},
};

// The names are those of wxWidgets' own class information. Several kinds share a class, so
// CheckControls tells them apart by further properties: a swatch is a button without a label, a
// sorted list a choice with the sort flag.
const char *ClassOf(Kind k) {
  switch (k) {
    case kText: return "wxStaticText";
    case kEdit: return "wxTextCtrl";
    case kButton:
    case kDefault:
    case kSwatch: return "wxButton";
    case kCheck: return "wxCheckBox";
    case kRadio: return "wxRadioButton";
    case kGroup: return "wxStaticBox";
    case kCombo:
    case kComboSorted: return "wxChoice";
    case kList: return "wxListBox";
    case kScroll: return "wxScrollBar";
    case kFrame: return "wxPanel";
    case kSpin: return "wxSpinButton";
    case kPicture: return "wxStaticBitmap";
  }
  // The switch has no default, so a compiler can warn when a new Kind is left out. The empty name
  // matches no class, so such a control would fail its check.
  return "";
}

// Opened in main before the tests run and released there after the window system has been shut
// down. The window loaders are lent a plain pointer to it, so it must outlive its attachment.
std::unique_ptr<language::LanguageLibrary> library;
// Parent of the windows the tests open. A plain pointer, because a wxWidgets window is given up
// with Destroy, not with delete.
wxFrame *topFrame = nullptr;

// A page in a dialog of its own, which grows with it as a sheet does.
void HoldInSizer(wxDialog *host, wxWindow *page) {
  // The host takes ownership of the sizer, so nothing here deletes it. Fitting then sizes the host
  // to the page.
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(page);
  host->SetSizerAndFit(sizer);
}

// Shows the dialog modally for a moment, long enough for the window system
// to map and paint it, then photographs `w` (the dialog or a page on it).
void ShowAndPhotograph(wxDialog *d, wxWindow *w, const std::string &name) {
  // The timer may live on the stack because ShowModal returns only after the handler has called
  // EndModal.
  wxTimer later;
  // Runs inside the modal loop, while the dialog is on the screen. The name is captured by value,
  // as are the two window pointers.
  later.Bind(wxEVT_TIMER, [d, w, name](wxTimerEvent &) {
    Screenshot(w, name);
    d->EndModal(0);
  });
  // Has to start before ShowModal, which does not return until the dialog ends. Without the timer
  // nothing here would end it.
  later.StartOnce(400);
  d->ShowModal();
}

// Checks a loaded template's controls against the catalogue: same order,
// kinds, ids, texts, hints and items; and that no control leaves the window
// or overlaps another (group boxes aside).
void CheckControls(wxWindow *w, const DialogSpec &tmpl) {
  // Adds the template's number to each failure reported below, which would otherwise name only a
  // line shared by all templates.
  SCOPED_TRACE("template " + std::to_string(tmpl.id));
  const wxWindowList &children = w->GetChildren();
  // The loop takes the expected control by index and would run past the list if the window had
  // more children. The assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(children.size(), tmpl.controls.size());
  size_t k = 0;
  std::vector<wxRect> occupied;
  // A child's rectangle is relative to the client area of its parent, so the area to stay within
  // starts at 0, 0.
  wxRect inside(wxPoint(0, 0), w->GetClientSize());
  for (wxWindow *child : children) {
    // The index moves on at once, so the trace counts from one: the first control is reported as
    // "control 1".
    const ControlSpec &c = tmpl.controls[k++];
    SCOPED_TRACE("control " + std::to_string(k) + " id " + std::to_string(c.id) + " " + c.text);
    EXPECT_EQ(wxString(child->GetClassInfo()->GetClassName()).utf8_string(), ClassOf(c.kind));
    // A picture is left out because its number in the table names a bitmap, not a window.
    if (c.kind != kPicture && c.id != -1) {
      EXPECT_EQ(child->GetId(), c.id);
      // Looking the number up must lead back to this very child. If an earlier control had the
      // same number, the search would find that one instead.
      EXPECT_EQ(w->FindWindow(c.id), child);
    }
    switch (c.kind) {
      case kText:
      case kButton:
      case kDefault:
      case kCheck:
      case kRadio:
      case kGroup: EXPECT_EQ(child->GetLabel().utf8_string(), c.text); break;
      case kSwatch: EXPECT_TRUE(child->GetLabel().empty()); break;
      case kCombo:
      case kComboSorted: {
        // A list to choose from: no text to edit, select or type into.
        auto *combo = dynamic_cast<wxChoice *>(child);
        ASSERT_TRUE(combo);
        // wxTextEntry is the base that editable controls such as wxComboBox share, so a null
        // result shows that this list has no text field.
        EXPECT_EQ(dynamic_cast<wxTextEntry *>(child), nullptr);
        EXPECT_EQ(combo->HasFlag(wxCB_SORT), c.kind == kComboSorted);
        std::vector<std::string> items;
        for (unsigned n = 0; n < combo->GetCount(); ++n) items.push_back(combo->GetString(n).utf8_string());
        // A list without an entry in kItems must start empty: 1000 in template 130 has none, so
        // any item there is a failure.
        auto it = kItems.find({tmpl.id, c.id});
        std::vector<std::string> expected;
        if (it != kItems.end()) expected.assign(it->second.begin(), it->second.end());
        EXPECT_EQ(items, expected);
        break;
      }
      case kScroll: EXPECT_FALSE(dynamic_cast<wxScrollBar *>(child)->IsVertical()); break;
      case kPicture: {
        // The bitmap is loaded a second time by its number and only the sizes are compared, not
        // the pixels.
        wxBitmap expected = language::LoadBitmap(unsigned(c.id));
        ASSERT_TRUE(expected.IsOk());
        wxBitmap shown = dynamic_cast<wxStaticBitmap *>(child)->GetBitmap();
        ASSERT_TRUE(shown.IsOk());
        EXPECT_EQ(shown.GetSize(), expected.GetSize());
        break;
      }
      default: break;
    }
    // The default button is a property of the top-level window, so this kind may only stand in
    // rows of kind kDialog; a page is a panel and would fail the assertion.
    if (c.kind == kDefault) {
      auto *top = dynamic_cast<wxTopLevelWindow *>(w);
      ASSERT_TRUE(top);
      EXPECT_EQ(top->GetDefaultItem(), child);
    }
    wxRect r = child->GetRect();
    EXPECT_TRUE(inside.Contains(r)) << "outside the window";
    // A group box surrounds other controls, so it must lie inside the window but takes no part in
    // the overlap check.
    if (c.kind == kGroup) continue;
    // Each control is compared with those before it, which covers every pair once.
    for (const wxRect &o : occupied) EXPECT_FALSE(o.Intersects(r)) << "overlaps another control";
    occupied.push_back(r);
  }
}

// An empty fixture that only carries the parameter. The tests share state through library and
// topFrame instead.
class Templates : public ::testing::TestWithParam<DialogSpec> {};

// Covers both ways of loading: a dialog is filled directly, a page or child needs a host dialog
// around it. Sizes and controls are checked before the window is shown.
TEST_P(Templates, LoadWithEveryControl) {
  const DialogSpec &tmpl = GetParam();
  if (tmpl.kind == kDialog) {
    // Made with the default constructor, so there is no window yet; LoadDialog has to create it.
    auto *d = new wxDialog;
    ASSERT_TRUE(language::LoadDialog(d, topFrame, tmpl.id));
    EXPECT_EQ(d->GetTitle().utf8_string(), tmpl.caption);
    // At least the template's size: more where the texts need it.
    const wxSize least = d->ConvertDialogToPixels(wxSize(tmpl.width, tmpl.height));
    EXPECT_GE(d->GetClientSize().x, least.x);
    EXPECT_GE(d->GetClientSize().y, least.y);
    CheckControls(d, tmpl);
    ShowAndPhotograph(d, d, "dialog_" + std::to_string(tmpl.id));
    // Destroy leaves the deletion to wxWidgets, which puts it off for top-level windows until
    // events still waiting for them are done.
    d->Destroy();
  } else {
    auto *host = new wxDialog(topFrame, wxID_ANY, "host");
    auto *panel = new wxPanel;
    ASSERT_TRUE(language::LoadPage(panel, host, tmpl.id));
    // A panel has no title bar, so the caption of the template is expected as its label. The child
    // template 134 has an empty one.
    EXPECT_EQ(panel->GetLabel().utf8_string(), tmpl.caption);
    // Dialog units depend on the font of the window that converts them, so the pixels are worked
    // out at run time and not written into the table.
    const wxSize least = host->ConvertDialogToPixels(wxSize(tmpl.width, tmpl.height));
    EXPECT_GE(panel->GetSize().x, least.x);
    EXPECT_GE(panel->GetSize().y, least.y);
    CheckControls(panel, tmpl);
    // Comes after the size checks, so these see the size LoadPage gave the panel and not what the
    // sizer makes of it.
    HoldInSizer(host, panel);
    ShowAndPhotograph(host, panel, (tmpl.kind == kPage ? "page_" : "child_") + std::to_string(tmpl.id));
    // The panel is a child of the host and goes with it.
    host->Destroy();
  }
}

// Button 1 ends a dialog with 1, button 2 with 2; the close box and the
// escape key end it with 2 (through button 2 when the dialog has one).
class ModalDialogs : public ::testing::TestWithParam<DialogSpec> {};

// Opens the dialog anew for each of the four actions, because each one ends it, and compares the
// value ShowModal returns.
TEST_P(ModalDialogs, ButtonsOneAndTwoEndTheModalLoop) {
  const DialogSpec &tmpl = GetParam();
  bool hasEscape = false;
  // Says whether the catalogue gives the dialog a button 2. Template 105 has one, 104 does not;
  // the expected result of a click on it depends on this.
  for (const ControlSpec &c : tmpl.controls) hasEscape |= c.kind == kButton && c.id == 2;
  // What ends the dialog: a click on button 1 or 2, the close box, the
  // escape key.
  enum Action { kClickOne, kClickTwo, kCloseBox, kEscapeKey };
  for (Action action : {kClickOne, kClickTwo, kCloseBox, kEscapeKey}) {
    auto *d = new wxDialog;
    ASSERT_TRUE(language::LoadDialog(d, topFrame, tmpl.id));
    // A dialog that does not end within 10 s ends with -99.
    const auto act = [d, action] {
      if (action == kCloseBox) {
        // Sends the same close event as the close box of the window frame.
        d->Close();
      } else if (action == kEscapeKey) {
        // The key event is built by hand and given straight to the dialog's handler, so the test
        // does not depend on which window has the keyboard focus.
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(d);
        d->GetEventHandler()->ProcessEvent(escape);
      } else if (wxWindow *b = d->FindWindow(action == kClickOne ? 1 : 2)) {
        Click(b);
      } else {
        // Ends the loop at once with a value no button gives, so that a missing button is told
        // apart from the time limit's -99.
        d->EndModal(-1);  // no such button
      }
    };
    // The action is passed along with the call that shows the dialog, because it has to happen
    // while ShowModal is still running.
    const int result = DriveModal(
        d, act, [d] { return d->ShowModal(); }, 10000);
    // For 104, which has no button 2, the four actions give 1, -1, 2 and 2; for 105 they give 1,
    // 2, 2 and 2. The close box and escape thus yield 2 with or without the button.
    int expected = action == kClickOne ? 1 : (action == kClickTwo && !hasEscape) ? -1 : 2;
    EXPECT_EQ(result, expected) << "action " << action;
    d->Destroy();
  }
}

// Leaves out pages and the child template, which LoadDialog refuses and which have no modal loop
// of their own.
std::vector<DialogSpec> ModalOnly() {
  std::vector<DialogSpec> out;
  for (const DialogSpec &d : kDialogs)
    if (d.kind == kDialog) out.push_back(d);
  return out;
}

// Names each test after its template, as in LoadWithEveryControl/103, so one can be picked with a
// filter. GoogleTest wants these names unique, so a number may stand only once in kDialogs.
auto NameOf = [](const auto &info) { return std::to_string(info.param.id); };
// A row added to kDialogs gets a load test here and, if its kind is kDialog, the modal test below
// as well.
INSTANTIATE_TEST_SUITE_P(Catalogue, Templates, ::testing::ValuesIn(kDialogs), NameOf);
INSTANTIATE_TEST_SUITE_P(Catalogue, ModalDialogs, ::testing::ValuesIn(ModalOnly()), NameOf);

// Runs once, without a parameter. The parameterized tests are registered under
// Catalogue/Templates, so the shared name does not clash with their fixture.
TEST(Templates, TheCatalogueIsComplete) {
  // Every dialog template the library holds is one the catalogue lists.
  auto at = reinterpret_cast<int (*)(size_t, unsigned *, unsigned *)>(
      platform::ModuleSymbol(library->Module(), LANGUAGE_RESOURCE_AT_SYMBOL));
  // The function is looked up by name in the loaded module, so the list comes from the library
  // itself and not from this table.
  ASSERT_TRUE(at);
  std::vector<unsigned> held, listed;
  unsigned type = 0, id = 0;
  // Walks the resources by index until the function returns zero. Each call fills in type and
  // number, and resources of other types are passed over.
  for (size_t k = 0; at(k, &type, &id); ++k)
    if (type == kLanguageDialog) held.push_back(id);
  for (const DialogSpec &d : kDialogs) listed.push_back(d.id);
  // Compares the order too: rows of kDialogs must stand in the order in which the library lists
  // its dialogs. A template missing on either side fails as well.
  EXPECT_EQ(held, listed);
  wxDialog d;
  EXPECT_FALSE(language::LoadDialog(&d, topFrame, 102));  // reserved, not ours
  EXPECT_FALSE(language::LoadDialog(&d, topFrame, 137));  // a page is no dialog
  wxPanel p;
  EXPECT_FALSE(language::LoadPage(&p, topFrame, 104));  // nor a dialog a page
}

// Every template the library holds, opened as the program opens it: no
// text, button, check box, radio button or list is narrower than its text
// or items, and the controls still neither overlap nor leave the window.
// Screenshots: fitted_<template>.png.
TEST(Templates, EveryTextFitsItsControl) {
  auto at = reinterpret_cast<int (*)(size_t, unsigned *, unsigned *)>(
      platform::ModuleSymbol(library->Module(), LANGUAGE_RESOURCE_AT_SYMBOL));
  ASSERT_TRUE(at);
  unsigned type = 0, id = 0;
  for (size_t k = 0; at(k, &type, &id); ++k) {
    // Dialogs, pages and the child template share this one type, so the loop cannot tell from the
    // type how to load them.
    if (type != kLanguageDialog) continue;
    SCOPED_TRACE("template " + std::to_string(id));
    auto *d = new wxDialog;
    wxWindow *filled = d;
    // Tries the template as a dialog first. A refusal means it is a page, and the dialog object,
    // still without a window, is then created as a plain host for it.
    if (!language::LoadDialog(d, topFrame, id)) {
      d->Create(topFrame, wxID_ANY, "host");
      filled = new wxPanel;
      ASSERT_TRUE(language::LoadPage(static_cast<wxPanel *>(filled), d, id));
      HoldInSizer(d, filled);
    }
    // The measurements below are taken after the window has been shown, so they see the layout as
    // it was on the screen.
    ShowAndPhotograph(d, filled, "fitted_" + std::to_string(id));
    // Reports each text that is cut off as a failure of its own and goes on, so one run shows them
    // all.
    for (const std::string &cut : testsupport::TextsCutOff(filled)) ADD_FAILURE() << cut;
    std::vector<wxRect> occupied;
    const wxRect inside(wxPoint(0, 0), filled->GetClientSize());
    for (wxWindow *child : filled->GetChildren()) {
      const wxRect r = child->GetRect();
      EXPECT_TRUE(inside.Contains(r)) << testsupport::Describe(child) << " outside the window";
      // Group boxes enclose other controls and are left out of the overlap check here too.
      if (dynamic_cast<wxStaticBox *>(child)) continue;
      for (const wxRect &o : occupied) EXPECT_FALSE(o.Intersects(r)) << testsupport::Describe(child) << " overlaps";
      occupied.push_back(r);
    }
    d->Destroy();
  }
}

// A list whose right edge is Cancel's grows for a long entry: the list's
// room moves Cancel along and widens neither button, so OK and Cancel stay
// one width and one gap apart, Cancel at the list's right edge, however
// often the dialog is fitted.
TEST(Templates, ButtonsOfARowStayAlikeWhenTheListAboveGrows) {
  auto *d = new wxDialog;
  ASSERT_TRUE(language::LoadDialog(d, topFrame, 130));
  auto *list = dynamic_cast<wxListBox *>(d->FindWindow(1006));
  wxWindow *ok = d->FindWindow(language::kAffirmativeId), *cancel = d->FindWindow(language::kEscapeId);
  ASSERT_TRUE(list && ok && cancel);
  // The premise of the test: the two right edges must be the same before anything grows. If the
  // template changed, the checks below would no longer mean what they say.
  ASSERT_EQ(cancel->GetRect().GetRight(), list->GetRect().GetRight());
  const wxSize button = ok->GetSize();
  EXPECT_EQ(cancel->GetSize(), button);
  // GetRight is the last column inside a rectangle, so this is one more than the empty pixels
  // between: a button at 10 with width 50 ends at 59, and a neighbour at 65 gives 6. The loop uses
  // the same formula, so the difference cancels out.
  const int gap = cancel->GetRect().x - ok->GetRect().GetRight();
  // Taken before any entry is added; both rounds compare with this first width.
  const int listWidth = list->GetSize().x;
  for (const char *entry : {"SCSI 0, bus 0, ID 4, KESTREL CORVAD FILM RECORDER",
                            "SCSI 0, bus 0, ID 4, KESTREL CORVAD FILM RECORDER WITH A LONGER NAME"}) {
    SCOPED_TRACE(entry);
    // The entries add up, so the second round fits a dialog that has been fitted before. Widths or
    // gaps that crept up with each fitting would show there.
    list->Append(entry);
    language::FitToTexts(d);
    // If the list did not grow, the button checks below would pass without having tested anything.
    ASSERT_GT(list->GetSize().x, listWidth) << "the list did not grow";
    EXPECT_EQ(ok->GetSize(), button);
    EXPECT_EQ(cancel->GetSize(), button);
    EXPECT_EQ(cancel->GetRect().GetRight(), list->GetRect().GetRight());
    EXPECT_EQ(cancel->GetRect().x - ok->GetRect().GetRight(), gap);
  }
  d->Destroy();
}

// Texts that name the control below them: the text stands above the control,
// over its width, with no other control between.
struct CaptionSpec {
  unsigned dialog;
  // Matched against the whole label, since these texts have no number: "Scan" does not match "Scan
  // width:".
  const char *caption;
  int control;
};
const CaptionSpec kCaptions[] = {
    {157, "Scan", 1025},   // the scanned image against the film frame
    {157, "Slide", 1102},  // the picture with its scan area
};

TEST(Templates, CaptionsStandAboveTheirControls) {
  for (const CaptionSpec &c : kCaptions) {
    SCOPED_TRACE(std::to_string(c.dialog) + " \"" + c.caption + "\"");
    auto *d = new wxDialog;
    ASSERT_TRUE(language::LoadDialog(d, topFrame, c.dialog));
    // Stays null if no static text has the label, which the assertion below reports.
    wxWindow *text = nullptr;
    for (wxWindow *child : d->GetChildren())
      if (dynamic_cast<wxStaticText *>(child) && child->GetLabel().utf8_string() == c.caption) text = child;
    wxWindow *control = d->FindWindow(c.control);
    ASSERT_TRUE(text && control);
    const wxRect t = text->GetRect(), r = control->GetRect();
    // The centre of the text decides whether it stands over the control. With x 20 and width 30 it
    // is 35, which lies over a control covering 10 to 59.
    const int middle = t.x + t.width / 2;
    EXPECT_TRUE(middle >= r.x && middle < r.x + r.width) << "not over the control";
    // The sum is the first row below the text, so text and control may touch but not overlap.
    EXPECT_LE(t.y + t.height, r.y) << "not above the control";
    for (wxWindow *other : d->GetChildren()) {
      if (other == text || other == control || dynamic_cast<wxStaticBox *>(other)) continue;
      const wxRect o = other->GetRect();
      // Counts a control as standing between only if it lies wholly in the space between the two
      // and crosses the text's centre line. Neighbours to the side do not matter, and group boxes
      // are skipped above.
      EXPECT_FALSE(o.y >= t.y + t.height && o.y + o.height <= r.y && middle >= o.x && middle < o.x + o.width)
          << "control " << other->GetId() << " stands between";
    }
    d->Destroy();
  }
}

// A spin control carries its value into its edit and back; the arrow keys
// in the edit step it within its range.
TEST(Templates, SpinControlsAreTiedToTheirEdits) {
  auto *d = new wxDialog;
  ASSERT_TRUE(language::LoadDialog(d, topFrame, 157));
  // Each pair is a spin and its edit, for the picture's width and height in the Scanner Helper;
  // both go through the same steps.
  for (auto [spinId, editId] : {std::pair{1096, 1091}, std::pair{1097, 1092}}) {
    auto *spin = dynamic_cast<wxSpinButton *>(d->FindWindow(spinId));
    auto *edit = dynamic_cast<wxTextCtrl *>(d->FindWindow(editId));
    ASSERT_TRUE(spin && edit);
    // The range has to be set first, because the steps at 100 below test its upper end.
    spin->SetRange(1, 100);
    // SetValue sends a text event, as typing does; ChangeValue would not, and the spin could not
    // follow that way.
    edit->SetValue("8");
    EXPECT_EQ(spin->GetValue(), 8);
    wxKeyEvent up(wxEVT_KEY_DOWN);
    up.m_keyCode = WXK_UP;
    up.SetEventObject(edit);
    // Given straight to the edit's handler, so the edit need not have the focus. From 8 the key
    // must lead to 9 in both controls.
    edit->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(edit->GetValue(), "9");
    EXPECT_EQ(spin->GetValue(), 9);
    // Puts the edit at the top of the range, where the next step up must change nothing and the
    // step down must give 99.
    edit->SetValue("100");
    edit->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(edit->GetValue(), "100");  // kept inside the range
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = WXK_DOWN;
    down.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(down);
    EXPECT_EQ(edit->GetValue(), "99");
    wxSpinEvent step(wxEVT_SPIN, spinId);
    // The event carries the new position itself, since building an event does not move the spin.
    // The edit must therefore show 42, not 99.
    step.SetPosition(42);
    step.SetEventObject(spin);
    spin->GetEventHandler()->ProcessEvent(step);
    EXPECT_EQ(edit->GetValue(), "42");
  }
  d->Destroy();
  // The copies spin of the film page stands before its edit in the template.
  auto *host = new wxDialog(topFrame, wxID_ANY, "host");
  auto *page = new wxPanel;
  ASSERT_TRUE(language::LoadPage(page, host, 141));
  // Here the spin exists before the edit it belongs to, so the tie must not depend on the edit
  // being created first.
  auto *spin = dynamic_cast<wxSpinButton *>(page->FindWindow(1062));
  auto *edit = dynamic_cast<wxTextCtrl *>(page->FindWindow(1063));
  ASSERT_TRUE(spin && edit);
  spin->SetRange(1, 99);
  wxSpinEvent step(wxEVT_SPIN, 1062);
  step.SetPosition(5);
  step.SetEventObject(spin);
  // Only the way from spin to edit is tested on this page; the keys and the range are covered by
  // the pairs above.
  spin->GetEventHandler()->ProcessEvent(step);
  EXPECT_EQ(edit->GetValue(), "5");
  host->Destroy();
}

// Turns a menu into the flat form of kMenus by walking it depth first, so the two can be compared
// as vectors. The caller gives the depth of the topmost entries.
std::vector<MenuLine> Flatten(wxMenu *menu, int depth) {
  std::vector<MenuLine> out;
  for (wxMenuItem *item : menu->GetMenuItems()) {
    if (item->IsSeparator()) {
      out.push_back({depth, -1, ""});
    } else if (item->IsSubMenu()) {
      // A submenu gets 0 as its number, whatever id its item has, because the catalogue marks
      // pop-ups that way.
      out.push_back({depth, 0, item->GetItemLabel().utf8_string()});
      auto sub = Flatten(item->GetSubMenu(), depth + 1);
      // The entries go in right after their title, which is the order the tables use.
      out.insert(out.end(), sub.begin(), sub.end());
    } else {
      // Menu items carry window ids, so the id is mapped back to the command number before it is
      // compared with the catalogue.
      out.push_back({depth, int(language::CommandOfWindowId(item->GetId())), item->GetItemLabel().utf8_string()});
    }
  }
  return out;
}

// The menus hold the commands the catalogue lists, with their texts, and
// every command has its prompt in the string table.
TEST(Menus, MenusNameTheirCommands) {
  for (const auto &[id, expected] : kMenus) {
    SCOPED_TRACE("menu " + std::to_string(id));
    std::vector<MenuLine> got;
    if (id == 103) {
      // The menu is not attached to any window, so nothing in wxWidgets owns it and the pointer
      // here must free it. The same holds for the bar below.
      std::unique_ptr<wxMenu> menu(language::LoadPopupMenu(id));
      ASSERT_TRUE(menu);
      got = Flatten(menu.get(), 0);
    } else {
      std::unique_ptr<wxMenuBar> bar(language::LoadMenuBar(id));
      ASSERT_TRUE(bar);
      for (size_t k = 0; k < bar->GetMenuCount(); ++k) {
        // The titles belong to the bar and not to a menu, so they are added here at depth 0 and
        // the entries flattened from 1.
        got.push_back({0, 0, bar->GetMenuLabel(k).utf8_string()});
        auto sub = Flatten(bar->GetMenu(k), 1);
        got.insert(got.end(), sub.begin(), sub.end());
      }
    }
    EXPECT_EQ(got, expected);
    // Goes through the expected list, so the prompts are checked even if the loaded menu differs.
    // Pop-ups with 0 and separators with -1 are not commands and have no prompt to look for.
    for (const MenuLine &line : expected)
      if (line.id > 0) {
        EXPECT_NE(library->Lookup(unsigned(line.id)), nullptr) << line.id;
      }
  }
  EXPECT_EQ(language::LoadMenuBar(103), nullptr);  // 103 is a pop-up, not a bar
}

TEST(Menus, AcceleratorsToolbarAndIcons) {
  EXPECT_TRUE(language::LoadAccelerators(101).IsOk());
  // A number for which the library has no accelerators must give a table that is not valid, not an
  // error the caller has to catch.
  EXPECT_FALSE(language::LoadAccelerators(102).IsOk());

  auto *frame = new wxFrame(topFrame, wxID_ANY, "toolbar");
  wxToolBar *bar = frame->CreateToolBar();
  ASSERT_TRUE(language::LoadToolBar(bar, 101));
  // The tools from left to right, with -1 for a separator.
  const int expected[] = {32831, 57635, 32773, 32824, -1, 32820, 32784, -1, 57664};
  // Must stop the test on a mismatch, because the loop asks for a tool at each of these positions.
  ASSERT_EQ(bar->GetToolsCount(), std::size(expected));
  for (size_t k = 0; k < std::size(expected); ++k) {
    const wxToolBarToolBase *tool = bar->GetToolByPos(int(k));
    if (expected[k] == -1) {
      EXPECT_TRUE(tool->IsSeparator()) << k;
      continue;
    }
    // The opposite mapping to the one in Flatten: tools carry window ids, the list above holds
    // command numbers.
    EXPECT_EQ(tool->GetId(), language::WindowIdOfCommand(unsigned(expected[k])));
    EXPECT_EQ(tool->GetNormalBitmap().GetSize(), wxSize(16, 15));
    std::string prompt = library->Text(unsigned(expected[k]));
    // The part after the line feed is the short help. Without a line feed find returns npos,
    // adding one wraps to 0, and the whole text is expected.
    EXPECT_EQ(tool->GetShortHelp().utf8_string(), prompt.substr(prompt.find('\n') + 1));
  }
  // The same rule with the result written out, so that one tool is checked against a fixed word
  // and not only against the string table.
  EXPECT_EQ(bar->GetToolShortHelp(language::WindowIdOfCommand(57664)), "About");
  frame->Destroy();

  for (unsigned group : {101u, 129u, 133u, 128u, 132u}) {
    wxIconBundle icons = language::LoadIcons(group);
    // Exactly two icons for each group, and the sizes asked for below say which: 32 by 32 and 16
    // by 16.
    ASSERT_EQ(icons.GetIconCount(), 2u) << group;
    EXPECT_TRUE(icons.GetIconOfExactSize(wxSize(32, 32)).IsOk()) << group;
    EXPECT_TRUE(icons.GetIconOfExactSize(wxSize(16, 16)).IsOk()) << group;
  }
  // 130 is the number of a dialog and a menu bar but not of an icon group, so the lookup must go
  // by type as well as number.
  EXPECT_TRUE(language::LoadIcons(130).IsEmpty());
  // Bitmap 108 is the picture of the About dialog, where CheckControls compares the shown size
  // with the loaded one; the absolute size is fixed here.
  EXPECT_EQ(language::LoadBitmap(108).GetSize(), wxSize(300, 106));
  EXPECT_FALSE(language::LoadBitmap(109).IsOk());
}

}  // namespace

int main(int argc, char **argv) {
  // 2 marks a failed start, apart from the 0 and 1 that RUN_ALL_TESTS returns.
  if (!testsupport::StartWindowTests(argc, argv)) return 2;
  std::string error;
  // LANGUAGE_PATH comes from the build as a macro. On failure the result is null and the text in
  // error is printed.
  library = language::LanguageLibrary::Open(LANGUAGE_PATH, platform::FileVersion{{4, 2, 0, 1}}, &error);
  if (!library) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // Must come before the first load. The loaders get a plain pointer, and ownership stays with
  // library.
  language::AttachWindowResources(library.get());
  // Not shown; it only serves the tests as a parent for their windows.
  topFrame = new wxFrame(nullptr, wxID_ANY, "tests");
  // The result is kept so that the shutdown below runs before it is returned, whether the tests
  // passed or not.
  int result = RUN_ALL_TESTS();
  topFrame->Destroy();
  // Destroy only marks the frame for deletion. No event loop runs any more, so the pending work is
  // done by hand here.
  wxTheApp->ProcessPendingEvents();
  // Detached while the library still exists, so the loaders do not keep a pointer to one that has
  // been released.
  language::AttachWindowResources(nullptr);
  wxEntryCleanup();
  // Released last, after the windows and wxWidgets itself are gone, and not left to the
  // destruction of globals after main.
  library.reset();
  return result;
}
