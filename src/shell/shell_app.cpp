#include "shell/shell_app.hpp"

#include "shell/bridge_script.hpp"
#include "shell/freed_memory.hpp"
#include "shell/gl_rendering.hpp"
#include "shell/runtime_stop.hpp"
#include "shell/storage_safeguard.hpp"
#include "shell/web_shell.hpp"

#include <array>
#include <cstdlib>
#include <thread>
#include <utility>

namespace clw::shell {

namespace {

bool automation_requested() {
  const char* value = std::getenv("CLIPWARDEN_AUTOMATION");
  return value && std::string_view(value) == "1";
}

WebKitWebContext* make_web_context(const AppConfig& config) {
  const std::string data = web_data_folder(config);
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
  WebKitWebsiteDataManager* data_manager = make_website_data_manager(data, cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  return context;
}

WebKitWebView* make_web_view(const WebShell& shell) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager",
                                            shell.content_manager, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);  // the page's PASTE button
  webkit_settings_set_enable_webaudio(settings, TRUE);                  // the page's sound effects
  choose_compositing(settings);
  return view;
}

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  const auto width = static_cast<int>(icon.width), height = static_cast<int>(icon.height);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);  // GTK keeps its own reference
  g_object_unref(pixbuf);
}

GtkWidget* make_window(WebShell& shell, const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_width || config.min_height) {
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
    hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, static_cast<GdkWindowHints>(mask));
  set_window_icon(GTK_WINDOW(window), shell.context->default_window_icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // window.close() from the page, or a WebDriver session closing the window.
  g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), window);
  return window;
}

// Takes the window from the screen now, not at the process's exit; after a close it has gone
// already. The window loop has ended: the window's end must not ask it to end again.
void close_window(WebShell& shell) {
  if (shell.window) {
    g_signal_handlers_disconnect_by_func(shell.window, reinterpret_cast<gpointer>(gtk_main_quit), nullptr);
    gtk_widget_destroy(shell.window);
  }
  gdk_display_flush(gdk_display_get_default());
}

std::size_t worker_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

// Opens the display with the window's WM class (X11) and app id (Wayland) set to the identifier,
// which names the installed menu entry, so that docks match the window to it. GTK takes the class
// only from its --class option.
bool start_gtk(const AppConfig& config) {
  static bool tried = false;  // a dialog before the window may have opened the display already
  if (std::exchange(tried, true)) return gdk_display_get_default() != nullptr;
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  std::string program = config.identifier, class_option = "--class=" + config.identifier;
  std::array<char*, 3> arguments{program.data(), class_option.data(), nullptr};
  int count = 2;
  char** list = arguments.data();
  return gtk_init_check(&count, &list);
}

std::string web_data_folder(const AppConfig& config) {
  return std::string(g_get_user_data_dir()) + "/" + config.identifier;
}

std::expected<void, std::string> run_application(Builder builder, AppContext context) {
  if (context.config.windows.empty()) return std::unexpected("the configuration names no window");
  if (!context.assets) return std::unexpected("the application context has no embedded files");
  auto running_copy = claim_running_copy(context.config);
  if (!running_copy) return std::unexpected(running_copy.error());
  if (!*running_copy) return {};  // the copy that runs has brought its window to the front
  if (!start_gtk(context.config)) return std::unexpected("cannot open the display for the window");
  keep_freed_memory_small();

  WebShell shell;
  shell.running_copy = std::move(*running_copy);
  shell.context = &context;
  shell.main_queue = std::make_shared<GtkMainQueue>();
  auto core = std::make_shared<AppCore>(shell.main_queue, worker_threads());
  shell.app = AppHandle(core);
  shell.router = std::make_unique<CommandRouter>(context, builder.invoke_handler);
  shell.page_gone = builder.page_gone;
  shell.automation = automation_requested();

  shell.web_context = make_web_context(context.config);
  register_asset_scheme(shell);
  install_automation(shell);
  shell.content_manager = webkit_user_content_manager_new();
  shell.view = make_web_view(shell);
  install_command_channel(shell);  // before the first load, which starts below
  install_navigation_policy(shell);
  install_page_recovery(shell);

  const auto& window_config = context.config.windows.front();
  shell.window = make_window(shell, window_config);
  g_object_add_weak_pointer(G_OBJECT(shell.window), reinterpret_cast<gpointer*>(&shell.window));
  const std::string start = std::string(kOrigin) + "/" + window_config.url;
  webkit_web_view_load_uri(shell.view, start.c_str());
  if (window_config.visible) gtk_widget_show_all(shell.window);

  // The page loads meanwhile, but no call reaches the handler before the loop runs.
  builder.setup(shell.app);
  quit_on_termination_signals();
  answer_later_starts(shell);
  gtk_main();
  end_at_once_on_termination_signals();
  close_window(shell);  // first, as a close does: nothing of the end below waits on screen
  stop_answering_later_starts(shell);
  builder.exit(shell.app);

  shell.app.events().set_page_sink(nullptr);
  stop_runtime(*core, *shell.main_queue);
  shell.app = AppHandle();
  core.reset();
  end_web_engine(shell);
  return {};
}

}  // namespace clw::shell
