#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace clw::test {

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    // A constructor that throws runs no destructor, so the listener had to be closed by hand
    // first.
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listener at once.
  thread_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Covers a thread that is busy with an answer: it sees the flag when it returns to its loop.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  // Joined before the close, or accept could run on a descriptor number that has been reused.
  thread_.join();
  ::close(listener_);
}

void LoopbackHttpServer::serve(const std::string& path, Resource resource) {
  std::lock_guard lock(mutex_);
  // Serving a path again replaces its resource, also while requests are coming in.
  resources_[path] = std::move(resource);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, as the server thread may be appending.
  return requests_;
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // A signal or a client that gave up leaves the listener usable; other errors, such as the
      // one after the shutdown, end the thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    answer(connection);
    ::close(connection);
  }
}

namespace {

bool send_all(int connection, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a client that hung up an error here instead of a SIGPIPE that would end
    // the test program. A send may take only part of the data, hence the loop.
    const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// One request per connection ("Connection: close"); the body of a request is not read.
void LoopbackHttpServer::answer(int connection) {
  std::string request;
  char buffer[4096];
  // The header can arrive in pieces, so reading goes on to the blank line. The limit is tested
  // before each read, so a request holds at most 65535 + 4096 = 69631 bytes.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const auto method_end = request.find(' ');
  // With no first space, npos + 1 wraps to 0 and this search is still defined; the check below
  // then drops the request unanswered.
  const auto target_end = request.find(' ', method_end + 1);
  if (method_end == std::string::npos || target_end == std::string::npos) return;
  const std::string method = request.substr(0, method_end);
  // In "GET /watch.html?v=1 HTTP/1.1" the spaces are at 3 and 19, so 15 characters are taken, and
  // the cut at '?' leaves "/watch.html".
  std::string path = request.substr(method_end + 1, target_end - method_end - 1);
  if (const auto query = path.find('?'); query != std::string::npos) path.resize(query);

  std::string status = "404 Not Found";
  Resource resource{"text/plain", "not found"};
  {
    // Unknown paths are logged too. The resource is copied so that the send, which may block, runs
    // without the lock.
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    if (const auto found = resources_.find(path); found != resources_.end()) {
      status = "200 OK";
      resource = found->second;
    }
  }
  std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + resource.content_type +
                         "\r\nContent-Length: " + std::to_string(resource.body.size()) +
                         "\r\nConnection: close\r\n\r\n";
  // A HEAD answer still states the length of the body it leaves out.
  if (method != "HEAD") response += resource.body;
  send_all(connection, response);
}

}  // namespace clw::test
