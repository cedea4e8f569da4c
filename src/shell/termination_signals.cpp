// SIGTERM, SIGINT and SIGHUP (the terminal it was started from closed) end the window loop as
// closing the window does, so that the window goes first and the exit step runs. The end may
// then wait (for the web engine to commit the page's storage to a slow disk); a SIGTERM or
// SIGINT that comes once the end has begun, or a second one, ends the program at once: the user
// has asked twice. A hang-up never does: a session's end sends it right after its SIGTERM. A
// signal ignored when the program started (nohup, a shell's `&`) stays ignored.
#include "shell/web_shell.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace clw::shell {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared with the handler, which may run on any thread: plain values only.
std::atomic<int> wake_write_end{-1};
std::atomic<bool> end_asked{false};
std::atomic<bool> ending{false};
pid_t owner = 0;  // a forked copy (a tool guard) is not the program, until it resets its handlers

// The signal's default action: the process ends by the signal, once the handler has returned.
void end_by(int signal) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

void on_ending_signal(int signal) {
  const int saved_errno = errno;
  const bool asked_before = end_asked.exchange(true);
  if (::getpid() != owner) {
    end_by(signal);
  } else if (signal != SIGHUP && (asked_before || ending.load())) {
    end_by(signal);
  } else {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wake_write_end.load(), &byte, 1);
  }
  errno = saved_errno;
}

gboolean on_wake(gint fd, GIOCondition, gpointer) {
  char bytes[16];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

bool ignored_at_start(int signal) {
  struct sigaction current{};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void quit_on_termination_signals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default action
  owner = ::getpid();
  wake_write_end = ends[1];
  g_unix_fd_add(ends[0], G_IO_IN, on_wake, nullptr);
  struct sigaction action{};
  action.sa_handler = on_ending_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kEndingSignals) {
    if (!ignored_at_start(signal)) ::sigaction(signal, &action, nullptr);
  }
}

void end_at_once_on_termination_signals() { ending = true; }

}  // namespace clw::shell
