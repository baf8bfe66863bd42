// Fly-by help for what is switched off.  GTK neither highlights a disabled
// menu item nor lets a disabled toolbar button see the pointer, so wx never
// hears of them and their prompts would not show.  These watch the pointer
// under GTK themselves and, over a disabled item or button, do what wx does
// for an enabled one: a highlight event of the item's menu, the toolbar's
// OnMouseEnter.  (The keyboard never reaches a disabled item on GTK.)
#pragma once

class wxMenu;
class wxMenuBar;
class wxToolBar;

// Every menu of the bar, and their submenus.  Call again for a bar that
// gains menus; a menu already watched is not watched twice.
void ShowDisabledItemPrompts(wxMenuBar &bar);
// A menu and its submenus (a popup menu).
void ShowDisabledItemPrompts(wxMenu &menu);
// The buttons of a realised toolbar.
void ShowDisabledToolPrompts(wxToolBar &toolbar);
