#include "media_server.hpp"

#include "platform/tool_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace clw::test {
namespace {

void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-loglevel", "error", "-y", "-nostdin"};
  all.insert(all.end(), args.begin(), args.end());
  const auto result = platform::run_tool("/usr/bin/ffmpeg", all);
  if (!result || result->exit_code != 0) {
    throw std::runtime_error("ffmpeg failed: " + (result ? result->err : result.error()));
  }
}

}  // namespace

void make_media(const std::filesystem::path& folder, int seconds) {
  std::filesystem::create_directories(folder);
  const std::string length = std::to_string(seconds);
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100", "-t", length, "-map", "0:v", "-map", "1:a",
              "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-seg_duration", "1",
              "-f", "dash", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
              (folder / "clip.mpd").string()});
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=550:sample_rate=44100", "-t", length, "-c:v", "libx264", "-preset",
              "ultrafast", "-c:a", "aac", (folder / "quest.mp4").string()});
  std::filesystem::create_directories(folder / "hls");
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100", "-t", length, "-c:v", "libx264", "-preset", "ultrafast",
              "-g", "25", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
              "-hls_segment_filename", (folder / "hls" / "piece%d.ts").string(), (folder / "hls" / "clip.m3u8").string()});
  run_ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=640x360,geq=random(1)*255:random(2)*255:random(3)*255",
              "-frames:v", "1", (folder / "cover.png").string()});
  run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100", "-t", length, "-c:a",
              "aac", (folder / "tone.m4a").string()});
  // Five minutes of uncompressed sound: cheap to make, and its conversion keeps ffmpeg busy
  // for a moment.
  run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "300",
              (folder / "long.wav").string()});
}

MediaServer::MediaServer(const std::filesystem::path& root, int slow_bytes_per_second) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Not the test's own error output: a server left behind must not hold the test runner's pipe.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string script = std::string(CLW_MEDIA_SERVER_SCRIPT);
  const std::string root_text = root.string();
  const std::string rate = std::to_string(slow_bytes_per_second);
  std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                             const_cast<char*>(root_text.c_str()), const_cast<char*>(rate.c_str()),
                             nullptr};
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the media server");
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ == 0) throw std::runtime_error("the media server did not report its port");
}

MediaServer::~MediaServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string MediaServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace clw::test
