// The page's local storage reaches the disk through the web engine's network process, which keeps
// the page's latest writes in an open transaction for a moment and commits them when its
// connection to this process closes. A program that simply ended would leave that commit to an
// orphan that finishes after the program has gone (on a busy disk, seconds later): a restart
// meanwhile would read the storage without them and then write its own quest log over them. So
// the program releases the engine while it still runs, and ends only once the network process
// has ended. The page's processes hold none of the page's data: one caught in an endless script
// would run on for seconds (until its own watchdog ends it), so they are not waited for but
// ended with the network process.
#include "shell/web_shell.hpp"

#include <glib-unix.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace clw::shell {

namespace {

// The network process ends itself at the latest 10 s after its connection closed (its own
// watchdog); this bounds the wait for it with room to spare.
constexpr guint kLongestEngineEndMs = 20000;
// A page's process killed outright is gone at once, unless the system itself is stuck.
constexpr guint kLongestKilledEndMs = 5000;

// The parent process id in /proc/<pid>/stat, whose second field (the program's name, in
// parentheses) may itself hold spaces and parentheses.
pid_t parent_of(const std::string& stat) {
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return -1;
  return static_cast<pid_t>(std::atol(stat.c_str() + name_end + 4));  // past ") S "
}

// The base name of the command line's program.
std::string program_name(const std::string& command_line) {
  const std::string program = command_line.substr(0, command_line.find('\0'));
  return program.substr(program.rfind('/') + 1);
}

std::string read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Descriptors that become readable when each of the engine's processes (this process's children
// that run one of WebKit's programs) has ended: the network process apart from the rest.
struct EngineProcesses {
  std::vector<int> network;
  std::vector<int> others;  // the page's processes
};

EngineProcesses watch_engine_processes() {
  EngineProcesses watches;
  DIR* proc = opendir("/proc");
  if (!proc) return watches;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_of(read_whole("/proc/" + pid + "/stat")) != self) continue;
    const std::string program = program_name(read_whole("/proc/" + pid + "/cmdline"));
    if (!program.starts_with("WebKit")) continue;
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(pid.c_str()), 0));
    if (watch < 0) continue;
    (program.starts_with("WebKitNetworkProcess") ? watches.network : watches.others).push_back(watch);
  }
  closedir(proc);
  return watches;
}

struct EngineEnd {
  GMainLoop* loop;
  std::size_t running;
};

gboolean on_process_ended(gint, GIOCondition, gpointer data) {
  auto& end = *static_cast<EngineEnd*>(data);
  if (--end.running == 0) g_main_loop_quit(end.loop);
  return G_SOURCE_REMOVE;
}

gboolean on_too_long(gpointer data) {
  g_main_loop_quit(static_cast<EngineEnd*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// Turns the main context meanwhile: the engine's end runs on it. False when `longest_ms` passed
// first.
bool wait_for_ends(const std::vector<int>& watches, guint longest_ms) {
  if (watches.empty()) return true;
  GMainContext* context = g_main_context_default();
  EngineEnd end{g_main_loop_new(context, FALSE), watches.size()};
  std::vector<GSource*> sources;
  for (int watch : watches) {
    sources.push_back(g_unix_fd_source_new(watch, G_IO_IN));
    g_source_set_callback(sources.back(), G_SOURCE_FUNC(on_process_ended), &end, nullptr);
  }
  sources.push_back(g_timeout_source_new(longest_ms));
  g_source_set_callback(sources.back(), on_too_long, &end, nullptr);
  for (GSource* source : sources) g_source_attach(source, context);
  g_main_loop_run(end.loop);
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_loop_unref(end.loop);
  return end.running == 0;
}

void kill_all(const std::vector<int>& watches) {
  for (int watch : watches) syscall(SYS_pidfd_send_signal, watch, SIGKILL, nullptr, 0);
}

void close_all(const std::vector<int>& watches) {
  for (int watch : watches) close(watch);
}

}  // namespace

void end_web_engine(WebShell& shell) {
  const EngineProcesses engine = watch_engine_processes();
  g_object_unref(shell.content_manager);
  g_object_unref(shell.web_context);  // with the last web view gone, this closes the engine's connections
  if (!wait_for_ends(engine.network, kLongestEngineEndMs))
    std::fprintf(stderr, "Clipwarden: the web engine did not end in time; the program ends without it\n");
  kill_all(engine.others);
  wait_for_ends(engine.others, kLongestKilledEndMs);
  close_all(engine.network);
  close_all(engine.others);
}

}  // namespace clw::shell
