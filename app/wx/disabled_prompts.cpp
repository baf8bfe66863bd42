#include "disabled_prompts.h"

#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

namespace {

// A watched GtkMenu carries its wxMenu under this key.
constexpr char kWatchedMenu[] = "wincorvd-watched-menu";
constexpr char kToolWatch[] = "wincorvd-tool-watch";

// The disabled menu item whose prompt is up, and its menu: only one menu
// tree is open at a time.  Both are forgotten when a menu hides, before wx
// may delete it.
GtkWidget *g_shownItem = nullptr;
wxMenu *g_shownMenu = nullptr;

void SendHighlight(wxMenu &menu, int id) {
  wxMenuEvent event(wxEVT_MENU_HIGHLIGHT, id, &menu);
  wxMenuBase::ProcessMenuEvent(&menu, event, menu.GetWindow());
}

wxMenu *WatchedMenuOf(GtkWidget *menu) {
  return menu ? static_cast<wxMenu *>(g_object_get_data(G_OBJECT(menu), kWatchedMenu)) : nullptr;
}

wxMenuItem *DisabledItem(GtkWidget *widget) {
  if (!widget || !GTK_IS_MENU_ITEM(widget) || GTK_IS_SEPARATOR_MENU_ITEM(widget) || gtk_widget_is_sensitive(widget))
    return nullptr;
  wxMenu *menu = WatchedMenuOf(gtk_widget_get_parent(widget));
  if (!menu) return nullptr;
  for (wxMenuItem *item : menu->GetMenuItems())
    if (item->GetMenuItem() == widget) return item;
  return nullptr;
}

// While a menu is up it holds the pointer, so the pointer's entering and
// moving reach it also over a disabled item (which GTK itself passes over).
// Either may come alone, so both are followed.
gboolean OnMenuPointer(GtkWidget *, GdkEvent *event, gpointer) {
  GtkWidget *under = gtk_get_event_widget(event);
  if (wxMenuItem *item = DisabledItem(under)) {
    if (under != g_shownItem) {
      g_shownItem = under;
      g_shownMenu = item->GetMenu();
      SendHighlight(*g_shownMenu, item->GetId());
    }
    return FALSE;
  }
  if (!g_shownItem) return FALSE;
  wxMenu *menu = g_shownMenu;
  g_shownItem = nullptr;
  g_shownMenu = nullptr;
  // An enabled item under the pointer is highlighted by GTK, and wx has
  // already shown its prompt; anywhere else the prompt goes.
  const bool enabled =
      under && GTK_IS_MENU_ITEM(under) && !GTK_IS_SEPARATOR_MENU_ITEM(under) && gtk_widget_is_sensitive(under);
  if (!enabled && menu) SendHighlight(*menu, wxID_NONE);
  return FALSE;
}

void OnMenuHidden(GtkWidget *gtkMenu, gpointer) {
  if (g_shownMenu && g_shownMenu == WatchedMenuOf(gtkMenu)) {
    g_shownItem = nullptr;
    g_shownMenu = nullptr;
  }
}

// wx destroys the GtkMenu from its wxMenu's destructor: the GtkMenu, should
// anything keep it a while longer, no longer names its wxMenu.
void OnMenuDestroyed(GtkWidget *gtkMenu, gpointer) {
  OnMenuHidden(gtkMenu, nullptr);
  g_object_set_data(G_OBJECT(gtkMenu), kWatchedMenu, nullptr);
}

// The toolbar's watch, which lives as long as its GTK widget: its
// controller, and the disabled button whose prompt is up.
struct ToolWatch {
  wxToolBar *toolbar;
  GtkEventController *controller;
  int shown = wxID_NONE;
  ~ToolWatch() {
    g_signal_handlers_disconnect_by_data(controller, this);
    g_object_unref(controller);
  }
};

GtkToolbar *GtkToolbarOf(wxToolBar &toolbar) {
  // wx puts the GtkToolbar in an event box of its own.
  GtkWidget *widget = GTK_WIDGET(toolbar.GetHandle());
  if (widget && !GTK_IS_TOOLBAR(widget) && GTK_IS_BIN(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
  return widget && GTK_IS_TOOLBAR(widget) ? GTK_TOOLBAR(widget) : nullptr;
}

// The tool under the pointer (where the event being handled put it), or null.
wxToolBarToolBase *ToolUnderPointer(wxToolBar &toolbar) {
  GtkToolbar *bar = GtkToolbarOf(toolbar);
  // wx makes one GTK item for each of its tools, in the same order.
  if (!bar || gtk_toolbar_get_n_items(bar) != int(toolbar.GetToolsCount())) return nullptr;
  wxPoint at = wxGetMousePosition();
  if (GdkEvent *event = gtk_get_current_event()) {
    double x = 0, y = 0;
    if (gdk_event_get_root_coords(event, &x, &y)) at = wxPoint(int(x), int(y));
    gdk_event_free(event);
  }
  at = toolbar.ScreenToClient(at);
  GtkWidget *handle = GTK_WIDGET(toolbar.GetHandle());
  for (int i = 0; i < gtk_toolbar_get_n_items(bar); ++i) {
    GtkWidget *item = GTK_WIDGET(gtk_toolbar_get_nth_item(bar, i));
    int x = 0, y = 0;
    if (!item || !gtk_widget_get_visible(item) || !gtk_widget_translate_coordinates(handle, item, at.x, at.y, &x, &y))
      continue;
    GtkAllocation box;
    gtk_widget_get_allocation(item, &box);
    if (x >= 0 && y >= 0 && x < box.width && y < box.height) return toolbar.GetToolByPos(i);
  }
  return nullptr;
}

void FollowToolPointer(ToolWatch &watch) {
  wxToolBarToolBase *tool = ToolUnderPointer(*watch.toolbar);
  if (tool && tool->IsButton() && !tool->IsEnabled()) {
    if (watch.shown != tool->GetId()) {
      watch.shown = tool->GetId();
      watch.toolbar->OnMouseEnter(tool->GetId());
    }
    return;
  }
  if (watch.shown == wxID_NONE) return;
  watch.shown = wxID_NONE;
  // Over an enabled button wx has already shown that button's prompt.
  if (!(tool && tool->IsButton())) watch.toolbar->OnMouseEnter(wxID_ANY);
}

void OnToolMotion(GtkEventControllerMotion *, double, double, gpointer data) {
  FollowToolPointer(*static_cast<ToolWatch *>(data));
}

void OnToolLeave(GtkEventControllerMotion *, gpointer data) { FollowToolPointer(*static_cast<ToolWatch *>(data)); }

}  // namespace

void ShowDisabledItemPrompts(wxMenu &menu) {
  GtkWidget *gtkMenu = menu.m_menu;
  if (gtkMenu && !WatchedMenuOf(gtkMenu)) {
    g_object_set_data(G_OBJECT(gtkMenu), kWatchedMenu, &menu);
    g_signal_connect(gtkMenu, "motion-notify-event", G_CALLBACK(OnMenuPointer), nullptr);
    g_signal_connect(gtkMenu, "enter-notify-event", G_CALLBACK(OnMenuPointer), nullptr);
    g_signal_connect(gtkMenu, "hide", G_CALLBACK(OnMenuHidden), nullptr);
    g_signal_connect(gtkMenu, "destroy", G_CALLBACK(OnMenuDestroyed), nullptr);
  }
  for (wxMenuItem *item : menu.GetMenuItems())
    if (wxMenu *sub = item->GetSubMenu()) ShowDisabledItemPrompts(*sub);
}

void ShowDisabledItemPrompts(wxMenuBar &bar) {
  for (size_t i = 0; i < bar.GetMenuCount(); ++i)
    if (wxMenu *menu = bar.GetMenu(i)) ShowDisabledItemPrompts(*menu);
}

void ShowDisabledToolPrompts(wxToolBar &toolbar) {
  GtkWidget *handle = GTK_WIDGET(toolbar.GetHandle());
  if (!handle || g_object_get_data(G_OBJECT(handle), kToolWatch)) return;
  // A disabled button takes the pointer's events and passes them nowhere:
  // the toolbar sees them on their way down to it.
  GtkEventController *controller = gtk_event_controller_motion_new(handle);
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  auto *watch = new ToolWatch{&toolbar, controller};
  g_signal_connect(controller, "motion", G_CALLBACK(OnToolMotion), watch);
  g_signal_connect(controller, "leave", G_CALLBACK(OnToolLeave), watch);
  g_object_set_data_full(G_OBJECT(handle), kToolWatch, watch, [](gpointer w) { delete static_cast<ToolWatch *>(w); });
}
