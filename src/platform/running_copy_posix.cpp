#include "platform/running_copy.hpp"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace clw::platform {
namespace {

namespace fs = std::filesystem;
using posix::UniqueFd;
using Clock = std::chrono::steady_clock;

// A request: "present\n", the start's display, "\n", its startup-notification id. An answer:
// "presented", or "elsewhere\n" and the display of the running copy's window.
constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kPresented = "presented";
constexpr std::string_view kOtherDisplay = "elsewhere\n";
constexpr std::size_t kLongestMessage = 4096;
// How often a later start looks again while the running copy starts up or ends.
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// How often a later start waiting for an answer looks at the running copy's process.
constexpr auto kWatchPause = std::chrono::milliseconds(100);

std::string system_text(int error) { return std::system_category().message(error); }

// The socket's address: in the abstract namespace (no file to leave behind, and a name that only
// one socket can hold), named by the program, the user and the folder's canonical path (hashed,
// as an address is short).
sockaddr_un address_for(const fs::path& folder, std::string_view name, socklen_t& length) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
  const std::string text = std::string(name) + "." + std::to_string(::getuid()) + "." + std::string(digest, 32);
  g_free(digest);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, text.data(), text.size());  // sun_path[0] stays 0: abstract
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return address;
}

std::optional<ucred> peer_of(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials;
}

// Only the same user's processes talk to each other here.
bool peer_is_same_user(int socket) {
  const auto peer = peer_of(socket);
  return peer && peer->uid == ::getuid();
}

// Stopped by a signal or a debugger: it cannot answer until it runs again.
bool process_is_stopped(pid_t pid) {
  const UniqueFd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  char text[1024];
  const ssize_t size = stat.valid() ? ::read(stat.get(), text, sizeof text) : -1;
  if (size <= 0) return false;  // ended meanwhile
  // "pid (name) state ...": the name may hold anything, the state follows its last ")".
  const std::string_view line(text, static_cast<std::size_t>(size));
  const auto end_of_name = line.rfind(") ");
  if (end_of_name == std::string_view::npos || end_of_name + 2 >= line.size()) return false;
  const char state = line[end_of_name + 2];
  return state == 'T' || state == 't';
}

// The running copy's socket, or the error that kept this process from taking the address.
std::expected<UniqueFd, int> listen_at(const sockaddr_un& address, socklen_t length) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return std::unexpected(errno);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 16) != 0)
    return std::unexpected(errno);
  return listener;
}

// The folder's lock file, opened for writing where the folder can be written, else for reading
// where the file is there (flock needs no write access); invalid, with the reason in `shortfall`,
// when neither works.
UniqueFd open_lock_file(const fs::path& path, std::string& shortfall) {
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.valid()) return lock;
  const int error = errno;
  lock = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock.valid()) shortfall = "cannot open " + path.string() + ": " + system_text(error);
  return lock;
}

// Tells the waiting start once, when the running copy is found stopped or the patience has passed.
class Silence {
 public:
  Silence(std::chrono::milliseconds patience, const std::function<void(const NoAnswer&)>& tell)
      : until_(Clock::now() + patience), tell_(tell) {}
  void note(NoAnswer::Cause cause, int pid) {
    if (told_ || (cause != NoAnswer::Cause::stopped && Clock::now() < until_)) return;
    told_ = true;
    if (tell_) tell_(NoAnswer{cause, pid});
  }

 private:
  Clock::time_point until_;
  const std::function<void(const NoAnswer&)>& tell_;
  bool told_ = false;
};

struct Reply {
  enum class Kind { none, presented, other_display } kind = Kind::none;
  std::string display;  // of the running copy's window, with other_display
};

Reply parse_reply(std::string_view answer) {
  if (answer == kPresented) return {Reply::Kind::presented, {}};
  if (answer.starts_with(kOtherDisplay))
    return {Reply::Kind::other_display, std::string(answer.substr(kOtherDisplay.size()))};
  return {};
}

// Asks the running copy to bring its window to the front and waits for its answer. None when no
// copy answers at the address (it is starting up or ending), it ended the conversation, or `stop`
// was requested.
Reply ask_to_present(const sockaddr_un& address, socklen_t length, const StartRequest& request, Silence& silence,
                     const std::stop_token& stop) {
  UniqueFd connection(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.valid()) return {};
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};
  const auto peer = peer_of(connection.get());
  if (!peer || peer->uid != ::getuid()) return {};
  std::string message = std::string(kRequest) + request.display + "\n" + request.startup_id;
  message.resize(std::min(message.size(), kLongestMessage));
  if (::send(connection.get(), message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
    return {};
  while (!stop.stop_requested()) {
    silence.note(process_is_stopped(peer->pid) ? NoAnswer::Cause::stopped : NoAnswer::Cause::busy, peer->pid);
    pollfd watch{connection.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(kWatchPause.count()));
    if (ready < 0 && errno != EINTR) return {};
    if (ready <= 0) continue;
    char answer[kLongestMessage];
    const ssize_t size = ::recv(connection.get(), answer, sizeof answer, 0);
    if (size < 0 && errno == EINTR) continue;
    return size > 0 ? parse_reply(std::string_view(answer, static_cast<std::size_t>(size))) : Reply{};
  }
  return {};
}

// X11 display names are [host]:number[.screen]; the screen is part of the display, and no host and
// "unix" both mean this machine. Nothing for other names (Wayland's).
std::optional<std::pair<std::string_view, std::string_view>> x_display(std::string_view name) {
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = name.substr(0, colon), number = name.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (host == "unix") host = {};
  return std::pair{host, number};
}

}  // namespace

std::optional<StartRequest> LaterStart::read_request() {
  char message[kLongestMessage];
  ssize_t size;
  do {
    size = ::recv(connection_.get(), message, sizeof message, MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < static_cast<ssize_t>(kRequest.size())) return std::nullopt;
  const std::string_view text(message, static_cast<std::size_t>(size));
  if (!text.starts_with(kRequest)) return std::nullopt;
  const std::string_view rest = text.substr(kRequest.size());
  const auto end_of_display = rest.find('\n');
  if (end_of_display == std::string_view::npos) return std::nullopt;
  return StartRequest{std::string(rest.substr(end_of_display + 1)), std::string(rest.substr(0, end_of_display))};
}

void LaterStart::answer_presented() {
  ::send(connection_.get(), kPresented.data(), kPresented.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void LaterStart::answer_other_display(std::string_view display) {
  std::string answer = std::string(kOtherDisplay) + std::string(display);
  answer.resize(std::min(answer.size(), kLongestMessage));
  ::send(connection_.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::optional<LaterStart> RunningCopy::accept_later_start() {
  while (listener_.valid()) {
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;  // none waiting (EAGAIN), or the socket failed
    }
    if (peer_is_same_user(connection.get())) return LaterStart(std::move(connection));
  }
  return std::nullopt;
}

std::expected<Claim, std::string> claim_running_copy(const fs::path& folder, std::string_view name,
                                                     const StartRequest& request, std::chrono::milliseconds patience,
                                                     const std::function<void(const NoAnswer&)>& no_answer,
                                                     std::stop_token stop) {
  std::string shortfall;  // why this copy could not take the lock, if it could not
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) shortfall = "cannot create the data folder " + folder.string() + ": " + error.message();
  // One folder reached by two paths (a link) is still one folder.
  fs::path canonical = fs::weakly_canonical(folder, error);
  if (error) canonical = folder.lexically_normal();
  UniqueFd lock;
  if (shortfall.empty()) lock = open_lock_file(canonical / "instance.lock", shortfall);
  socklen_t length = 0;
  const sockaddr_un address = address_for(canonical, name, length);

  Silence silence(patience, no_answer);
  for (;;) {
    if (lock.valid()) {
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        auto listener = listen_at(address, length);
        if (listener) return RunningCopy(std::move(lock), std::move(*listener));
        return RunningCopy(std::move(lock), {}, "a later start cannot reach this window; it will wait until this one ends");
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        shortfall = "cannot lock " + (canonical / "instance.lock").string() + ": " + system_text(errno);
        lock.reset();
        continue;
      }
    } else {
      // Without the lock, the socket's address is the claim: only one process can hold it.
      auto listener = listen_at(address, length);
      if (listener)
        return RunningCopy({}, std::move(*listener), shortfall + "; a start while this copy ends may run beside it");
      if (listener.error() != EADDRINUSE)
        return RunningCopy({}, {}, shortfall + "; later starts cannot find this copy: " + system_text(listener.error()));
    }
    const Reply reply = ask_to_present(address, length, request, silence, stop);
    if (reply.kind == Reply::Kind::presented) return HandedOver{};
    if (reply.kind == Reply::Kind::other_display) return OnOtherDisplay{reply.display};
    if (stop.stop_requested())
      return std::unexpected("another copy runs for the data folder " + canonical.string() + " and does not answer");
    silence.note(NoAnswer::Cause::ending, 0);
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::string display_of_this_start() {
  // GDK tries Wayland first unless GDK_BACKEND puts X11 first.
  const char* backend = std::getenv("GDK_BACKEND");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(backend && std::string_view(backend).starts_with("x11")) && wayland && *wayland) return wayland;
  const char* x11 = std::getenv("DISPLAY");
  return x11 ? x11 : "";
}

bool same_display(std::string_view one, std::string_view other) {
  if (one.empty() || other.empty()) return false;
  const auto x_one = x_display(one), x_other = x_display(other);
  if (x_one && x_other) return *x_one == *x_other;
  return one == other;
}

}  // namespace clw::platform
