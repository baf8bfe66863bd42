// Windows made from the language library's resources: dialogs and property
// pages from their XRC templates, menus, the accelerator table, the toolbar,
// bitmaps and window icons.
//
// Control ids are the numbers of the templates (XRC object names are those
// numbers), so a dialog finds its controls with FindWindow(1055) and the
// like.  Kinds: text wxStaticText, edit wxTextCtrl, button and colour swatch
// wxButton, check box wxCheckBox, radio button wxRadioButton, group box
// wxStaticBox, drop-down list wxChoice (wxCB_SORT when
// sorted), list box wxListBox, scroll bar wxScrollBar, painted frame wxPanel,
// spin control wxSpinButton, picture wxStaticBitmap.
#pragma once
#include <wx/accel.h>
#include <wx/bitmap.h>
#include <wx/bookctrl.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/toolbar.h>

#include <initializer_list>

#include "language_client.h"

namespace language {

// The ids the templates give their affirmative and escape buttons.
inline constexpr int kAffirmativeId = 1;
inline constexpr int kEscapeId = 2;

// wx keeps menu, toolbar and accelerator ids below 0x7FFF, while the
// system's command ids run from 32772 up: a command is carried in windows as
// command - 0x8000 (a band wx leaves to programs), and a menu or toolbar
// event's id turns back into the command (for its prompt, say) the other way.
// XRCID("57600") gives the carried id too, once the menus are loaded.
int WindowIdOfCommand(unsigned command);
unsigned CommandOfWindowId(int id);

// Makes the library the source of the window resources below (and of the
// bitmaps the templates' pictures show).  The library must stay open while
// windows made from it exist.
void AttachWindowResources(const LanguageLibrary *library);

// Fills a dialog from template id.  Button 1 is the affirmative button (it
// validates, transfers the data and ends the dialog with 1), button 2 and
// the escape key or the close box end it with 2.  A dialog class that wants
// to do more on 1 or 2 binds its own handler for that id after this call
// (handlers bound later run first).  False when there is no such template.
bool LoadDialog(wxDialog *dialog, wxWindow *parent, unsigned id);

// Fills a panel from the template of a property page or of a child template.
// A page's caption becomes the panel's label (the tab text of its sheet).
bool LoadPage(wxPanel *panel, wxWindow *parent, unsigned id);

// Dialog units are a guess at the room a text takes; the window system's
// fonts often need more.  Widens each text, button, check box, radio button,
// group box, drop-down list and list box of a window made from a template to
// what its text (or longest item) measures, lets a wrapping text grow as tall
// as its lines, moves the controls beyond a grown one along (columns stay
// aligned, nothing comes to overlap) and grows the window to hold them.  Push
// buttons side by side keep their widths unless their texts need more, and
// stay side by side at their right edges, so the buttons of a row stay
// alike.  It only ever grows.  LoadDialog and LoadPage run it on the template's own
// texts, and again whenever the window is on the screen and a text or an
// item of its controls changed (controls measure their true size only once
// shown).
void FitToTexts(wxWindow *window);

// A notebook's tabs all in view: once its tabs are on the screen the
// notebook asks for the width that shows every one whole (no scroll arrows),
// and its top-level window grows to give it.
void KeepTabsInView(wxBookCtrlBase *book);

// Menu bar 101, 129 or 130; pop-up menu 103, items carrying their commands
// as WindowIdOfCommand gives them.  Null when there is none.
wxMenuBar *LoadMenuBar(unsigned id);
wxMenu *LoadPopupMenu(unsigned id);

// The accelerator table of that id, commands as WindowIdOfCommand gives them
// (an invalid table when there is none).
wxAcceleratorTable LoadAccelerators(unsigned id);
// The entries of several tables in one (those that exist).
wxAcceleratorTable LoadAccelerators(std::initializer_list<unsigned> ids);

// Adds the buttons and separators of toolbar id, with their images cut
// from its bitmap and their tooltips from the command prompts (the text
// after the line feed).  False when the resource is missing or malformed.
bool LoadToolBar(wxToolBar *toolbar, unsigned id);

// Bitmap of that id (invalid when there is none) and the icons of an icon
// group (empty bundle when there is none).
wxBitmap LoadBitmap(unsigned id);
wxIconBundle LoadIcons(unsigned groupId);

}  // namespace language
