// This start's claim on the data folder (see platform/running_copy.hpp). A start that gets no
// window of its own at once tells the user why where they look, in a dialog on its own display
// (it was likely started from a menu, where standard error goes nowhere), and on standard error:
// - the running copy does not answer (stopped, busy or ending): the start waits on while the
//   dialog is up; the dialog goes when the copy brings its window to the front (this start then
//   ends) or has ended (this start then runs); closing it ends the start as failed;
// - the running copy's window is on another display: bringing it to the front there would show
//   nothing where the user is, and a second copy would clobber the first one's data, so the
//   dialog says where it runs, and the start ends as failed once it is closed.
#include "shell/web_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <thread>

namespace clw::shell {

namespace {

// How long a start waits in silence for the running copy's answer before it says why it waits:
// the copy answers once its window loop runs, which on a busy machine takes a moment after its
// start. A stopped copy is told at once.
constexpr auto kPatience = std::chrono::seconds(3);
// Without a display for the dialog, how long the start waits on after saying so.
constexpr auto kLongestSilentWait = std::chrono::seconds(60);

// The desktop's token for the start (Wayland's activation token, else X11's startup id), which
// lets the window that comes to the front take the focus. Read before GTK takes it for itself.
std::string startup_id_of_this_start() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

struct Notice {
  GtkMessageType type;
  std::string headline;
  std::string detail;
};

Notice notice_for(const platform::NoAnswer& silence) {
  const std::string pid = std::to_string(silence.pid);
  switch (silence.cause) {
    case platform::NoAnswer::Cause::stopped:
      return {GTK_MESSAGE_WARNING, "Clipwarden is already running but does not answer.",
              "Its process (" + pid + ") is stopped. Its window comes to the front as soon as it runs again; "
              "if you end that process, Clipwarden starts here."};
    case platform::NoAnswer::Cause::busy:
      return {GTK_MESSAGE_WARNING, "Clipwarden is already running but does not answer.",
              "It may be busy (process " + pid + "). Its window comes to the front as soon as it answers; "
              "if you end that process, Clipwarden starts here."};
    case platform::NoAnswer::Cause::ending:
      break;
  }
  return {GTK_MESSAGE_INFO, "Clipwarden is still closing.", "It starts here as soon as it has closed."};
}

Notice notice_for(const platform::OnOtherDisplay& elsewhere) {
  return {GTK_MESSAGE_INFO, "Clipwarden is already running on another display.",
          "Its window is on display " + elsewhere.display + ". Close it there to use Clipwarden here."};
}

// Writes the notice on standard error and shows it in a dialog on this start's display; nothing
// when there is no display.
GtkWidget* show_notice(const AppConfig& config, const Notice& notice) {
  std::fprintf(stderr, "%s %s\n", notice.headline.c_str(), notice.detail.c_str());
  std::fflush(stderr);
  if (!start_gtk(config)) return nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, notice.type, GTK_BUTTONS_CLOSE, "%s",
                                             notice.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config.product_name.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

// The wait for the claim, on a worker, while this thread runs the main loop for the dialog.
struct ClaimWait {
  explicit ClaimWait(const AppConfig& app_config) : config(app_config) {}
  ClaimWait(const ClaimWait&) = delete;
  ClaimWait& operator=(const ClaimWait&) = delete;

  const AppConfig& config;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::stop_source stop;
  std::optional<std::expected<platform::Claim, std::string>> claim;
  GtkWidget* dialog = nullptr;
  guint silent_wait_end = 0;

  ~ClaimWait() {
    if (dialog) gtk_widget_destroy(dialog);
    if (silent_wait_end) g_source_remove(silent_wait_end);
    g_main_loop_unref(loop);
  }
};

void on_notice_closed(GtkDialog* dialog, gint, gpointer data) {
  auto& wait = *static_cast<ClaimWait*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  wait.dialog = nullptr;
  wait.stop.request_stop();
}

gboolean end_silent_wait(gpointer data) {
  auto& wait = *static_cast<ClaimWait*>(data);
  wait.silent_wait_end = 0;
  wait.stop.request_stop();
  return G_SOURCE_REMOVE;
}

void tell_no_answer(ClaimWait& wait, const platform::NoAnswer& silence) {
  wait.dialog = show_notice(wait.config, notice_for(silence));
  if (wait.dialog)
    g_signal_connect(wait.dialog, "response", G_CALLBACK(on_notice_closed), &wait);
  else
    wait.silent_wait_end = g_timeout_add_seconds(kLongestSilentWait.count(), end_silent_wait, &wait);
}

std::expected<platform::Claim, std::string> wait_for_claim(const AppConfig& config) {
  ClaimWait wait(config);
  GtkMainQueue main_thread;
  const platform::StartRequest request{startup_id_of_this_start(), platform::display_of_this_start()};
  std::thread worker([&] {
    auto claim = platform::claim_running_copy(
        web_data_folder(config), config.identifier, request, kPatience,
        [&](const platform::NoAnswer& silence) { main_thread.post([&wait, silence] { tell_no_answer(wait, silence); }); },
        wait.stop.get_token());
    main_thread.post([&wait, claim = std::move(claim)]() mutable {
      wait.claim = std::move(claim);
      g_main_loop_quit(wait.loop);
    });
  });
  g_main_loop_run(wait.loop);
  worker.join();
  return std::move(*wait.claim);
}

}  // namespace

std::expected<std::optional<platform::RunningCopy>, std::string> claim_running_copy(const AppConfig& config) {
  auto claim = wait_for_claim(config);
  if (!claim) return std::unexpected(claim.error());
  if (std::holds_alternative<platform::HandedOver>(*claim)) return std::nullopt;
  if (const auto* elsewhere = std::get_if<platform::OnOtherDisplay>(&*claim)) {
    if (GtkWidget* dialog = show_notice(config, notice_for(*elsewhere))) {
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
    }
    return std::unexpected("another copy runs for the data folder " + web_data_folder(config) + " on display " +
                           elsewhere->display);
  }
  auto running_copy = std::get<platform::RunningCopy>(std::move(*claim));
  if (!running_copy.shortfall().empty())
    std::fprintf(stderr, "Clipwarden: %s\n", running_copy.shortfall().c_str());
  return running_copy;
}

}  // namespace clw::shell
