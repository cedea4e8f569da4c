// A small HTTP/1.1 server on 127.0.0.1 for tests that run real tools against fixed pages and
// files. Serves a fixed table of paths from a thread of its own until it is destroyed.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clw::test {

class LoopbackHttpServer {
 public:
  struct Resource {
    std::string content_type;
    std::string body;
  };

  // Binds an ephemeral port on 127.0.0.1 and starts serving at once; unknown paths get 404.
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // `path` is matched without its query string, e.g. "/watch.html".
  void serve(const std::string& path, Resource resource);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  // The request paths received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void answer(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace clw::test
