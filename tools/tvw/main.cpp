// quorvel-tvw [quorvel-gateway-url]: the call-statistics monitor. One
// window shows the gateway's active and started calls and its PSTN channel
// status, refreshed every two seconds through its OAM web service. The
// window is GTK 3 through its C API; what it shows is TrafficViewModel's.
//
// Everything runs on the window's thread: the refresh is a GLib timer on
// its main loop, so the window does not repaint during the SOAP calls,
// whose 250 ms bound holds for each whole call.
#include <gtk/gtk.h>

#include <quorvel/Logger>
#include <quorvel/VersionControl>

#include "ServiceUrl.h"
#include "TrafficViewModel.h"

namespace {

using Quorvel::Logger;
using Quorvel::TrafficViewModel;

constexpr const char* kTitle = "Quorvel Traffic View";
constexpr int kWidth = 800;
constexpr int kHeight = 400;
constexpr guint kRefreshMs = 2000;
// The About box is 230 × 75 dialog units: with the 8 × 16 pixels of the
// system font a unit is 2 pixels across and 2 down.
constexpr int kAboutWidth = 460;
constexpr int kAboutHeight = 150;
// A stock icon of the desktop's theme stands for the program.
constexpr const char* kIconName = "dialog-information";

struct TrafficView {
  TrafficViewModel& model;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  guint timer = 0;
};

gboolean refreshTick(gpointer data) {
  auto* view = static_cast<TrafficView*>(data);
  view->model.refresh();
  gtk_widget_queue_draw(view->area);
  return G_SOURCE_CONTINUE;
}

// The display text, top and left aligned with its line breaks, in the
// fixed-pitch font over the window's background.
gboolean drawText(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* view = static_cast<TrafficView*>(data);
  // The refreshes start once the first text is drawn, so that "Connecting
  // to: <url>" shows for two seconds however long the window took to
  // appear (the first fonts take a while to load).
  if (view->timer == 0) view->timer = g_timeout_add(kRefreshMs, refreshTick, view);
  GtkStyleContext* style = gtk_widget_get_style_context(area);
  gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(area),
                        gtk_widget_get_allocated_height(area));
  PangoLayout* layout = gtk_widget_create_pango_layout(area, view->model.displayText().c_str());
  PangoFontDescription* font = pango_font_description_from_string("Monospace 10");
  pango_layout_set_font_description(layout, font);
  gtk_render_layout(style, cr, 0, 0, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  return FALSE;
}

// The modal About box: the icon, a version line and "OK", the default
// button. "OK", Return or Escape close it.
void showAbout(GtkMenuItem*, gpointer data) {
  auto* view = static_cast<TrafficView*>(data);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "About", GTK_WINDOW(view->window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "OK", GTK_RESPONSE_OK,
      nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_default_size(GTK_WINDOW(dialog), kAboutWidth, kAboutHeight);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name(kIconName, GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
  const std::string version = std::string("quorvel-tvw, revision ") + Quorvel::VersionControl::getRevision();
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(version.c_str()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void exitProgram(GtkMenuItem*, gpointer data) { gtk_widget_destroy(static_cast<TrafficView*>(data)->window); }

// The timer goes with the window, and with it the program.
void windowDestroyed(GtkWidget*, gpointer data) {
  auto* view = static_cast<TrafficView*>(data);
  if (view->timer != 0) g_source_remove(view->timer);
  gtk_main_quit();
}

GtkWidget* menuItem(GtkWidget* menu, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  // Showing the window does not reach into its menus.
  gtk_widget_show(item);
  return item;
}

// "File" with "Exit", "Help" with "About ..."; Alt with '?' or '/' opens
// the About box too.
GtkWidget* menuBar(TrafficView& view, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* fileMenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(menuItem(bar, "_File")), fileMenu);
  g_signal_connect(menuItem(fileMenu, "E_xit"), "activate", G_CALLBACK(exitProgram), &view);
  GtkWidget* helpMenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(menuItem(bar, "_Help")), helpMenu);
  GtkWidget* about = menuItem(helpMenu, "_About ...");
  g_signal_connect(about, "activate", G_CALLBACK(showAbout), &view);
  for (const guint key : {GDK_KEY_question, GDK_KEY_slash}) {
    gtk_widget_add_accelerator(about, "activate", accelerators, key, GDK_MOD1_MASK, GTK_ACCEL_VISIBLE);
  }
  return bar;
}

}  // namespace

int main(int argc, char** argv) {
  Logger::configureDefault();
  Logger root;
  root.setLogLevel(Quorvel::WARN);
  Logger logger("quorvel.util.tvw");
  logger.setLogLevel(Quorvel::INFO);

  if (argc > 2) {
    root.forcedLog(Quorvel::INFO, "usage : quorvel-tvw [quorvel-gateway-url]", QUORVEL_FILE, __LINE__);
    QUORVEL_FATAL(logger, "invalid command-line options. exiting");
    return 1;
  }
  const std::string url = argc == 2 ? argv[1] : TrafficViewModel::kDefaultUrl;
  if (std::string why; !Quorvel::ServiceUrl::check(url, why)) {
    QUORVEL_FATAL(logger, why << ". exiting");
    return 1;
  }
  QUORVEL_INFO(logger, "Will contact quorvel gateway at " << url);

  // The toolkit's own options are not the program's: it sees none.
  if (!gtk_init_check(nullptr, nullptr)) {
    QUORVEL_FATAL(logger, "cannot open the display \"" << (g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "")
                                                       << "\": no window. exiting");
    return 1;
  }
  Quorvel::SoapTrafficSource source(url);
  TrafficViewModel model(url, source);
  TrafficView view{model};

  view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view.window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(view.window), kWidth, kHeight);
  gtk_window_set_icon_name(GTK_WINDOW(view.window), kIconName);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(view.window), accelerators);
  g_object_unref(accelerators);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menuBar(view, accelerators), FALSE, FALSE, 0);
  view.area = gtk_drawing_area_new();
  g_signal_connect(view.area, "draw", G_CALLBACK(drawText), &view);
  gtk_box_pack_start(GTK_BOX(column), view.area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(view.window), column);
  g_signal_connect(view.window, "destroy", G_CALLBACK(windowDestroyed), &view);

  gtk_widget_show_all(view.window);
  gtk_main();
  return 0;
}
