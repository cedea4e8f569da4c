#include "platform/running_copy.hpp"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace clw::platform {
namespace {

using posix::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "present\n";  // followed by the startup-notification id
constexpr std::string_view kPresented = "presented";
constexpr std::size_t kLongestMessage = 4096;
// How often a later start looks again while the running copy starts up or ends.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string system_text(int error) { return std::system_category().message(error); }

// The socket's address: in the abstract namespace (no file to leave behind), named by the
// program, the user and the folder's canonical path (hashed, as an address is short).
sockaddr_un address_for(const std::filesystem::path& folder, std::string_view name, socklen_t& length) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
  const std::string text = std::string(name) + "." + std::to_string(::getuid()) + "." + std::string(digest, 32);
  g_free(digest);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, text.data(), text.size());  // sun_path[0] stays 0: abstract
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return address;
}

// Only the same user's processes talk to each other here.
bool peer_is_same_user(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

// The running copy's socket, or an invalid one when the address cannot be taken.
UniqueFd listen_at(const sockaddr_un& address, socklen_t length) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return {};
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 16) != 0)
    return {};
  return listener;
}

// Asks the running copy to bring its window to the front; true once it answered that it did.
// False when no copy answers at the address (it is starting up or ending) or it ended the
// conversation, or at the deadline.
bool ask_to_present(const sockaddr_un& address, socklen_t length, std::string_view startup_id, Clock::time_point deadline) {
  UniqueFd connection(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.valid()) return false;
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return false;
  if (!peer_is_same_user(connection.get())) return false;
  std::string request(kRequest);
  request.append(startup_id.substr(0, kLongestMessage - request.size()));
  if (::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watch{connection.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char answer[kPresented.size()];
    const ssize_t size = ::recv(connection.get(), answer, sizeof answer, 0);
    return size == static_cast<ssize_t>(kPresented.size()) && std::string_view(answer, sizeof answer) == kPresented;
  }
}

}  // namespace

std::optional<std::string> LaterStart::read_request() {
  char message[kLongestMessage];
  ssize_t size;
  do {
    size = ::recv(connection_.get(), message, sizeof message, MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < static_cast<ssize_t>(kRequest.size())) return std::nullopt;
  const std::string_view text(message, static_cast<std::size_t>(size));
  if (!text.starts_with(kRequest)) return std::nullopt;
  return std::string(text.substr(kRequest.size()));
}

void LaterStart::answer_presented() {
  ::send(connection_.get(), kPresented.data(), kPresented.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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

std::expected<std::variant<RunningCopy, HandedOver>, std::string> claim_running_copy(
    const std::filesystem::path& folder, std::string_view name, std::string_view startup_id,
    std::chrono::milliseconds bound) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create the data folder " + folder.string() + ": " + error.message());
  // One folder reached by two paths (a link) is still one folder.
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected("cannot read the data folder " + folder.string() + ": " + error.message());

  const std::filesystem::path lock_path = canonical / "instance.lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return std::unexpected("cannot open " + lock_path.string() + ": " + system_text(errno));
  socklen_t length = 0;
  const sockaddr_un address = address_for(canonical, name, length);

  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return RunningCopy(std::move(lock), listen_at(address, length));
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("cannot lock " + lock_path.string() + ": " + system_text(errno));
    if (ask_to_present(address, length, startup_id, deadline)) return HandedOver{};
    if (Clock::now() >= deadline)
      return std::unexpected("another copy runs for the data folder " + canonical.string() + " and does not answer");
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace clw::platform
