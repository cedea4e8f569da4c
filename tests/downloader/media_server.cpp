/*
 * Makes test clips with ffmpeg and serves them over HTTP from a Python child process. make_media
 * has to run first, because make_odd_media builds its variants from those clips by remuxing them
 * or patching bytes in place. MediaServer starts the script, learns the port from the first line
 * of its output, builds links from that port, and kills the child in its destructor. Failed
 * ffmpeg, ffprobe or server starts surface as std::runtime_error, so a test suite stops at setup.
 */
#include "media_server.hpp"

#include "platform/tool_run.hpp"
#include "test_support.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace clw::test {
namespace {

// "-y" lets a second run into the same folder replace its files instead of stopping at a question,
// and "-nostdin" keeps ffmpeg off the test runner's input. A tool that did not run reports through
// result.error(), one that ran and failed through its error output.
void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-loglevel", "error", "-y", "-nostdin"};
  all.insert(all.end(), args.begin(), args.end());
  const auto result = platform::run_tool("/usr/bin/ffmpeg", all);
  if (!result || result->exit_code != 0) {
    throw std::runtime_error("ffmpeg failed: " + (result ? result->err : result.error()));
  }
}

namespace fs = std::filesystem;

std::string probe(const std::vector<std::string>& args) {
  const auto result = platform::run_tool("/usr/bin/ffprobe", args);
  if (!result || result->exit_code != 0) {
    throw std::runtime_error("ffprobe failed: " + (result ? result->err : result.error()));
  }
  return result->out;
}

// Moves the first fragment of an fMP4 piece `ticks` earlier: its "tfdt" box holds the piece's start.
void move_piece_earlier(const fs::path& piece, std::uint64_t ticks) {
  std::string bytes = read_file(piece);
  const std::size_t box = bytes.find("tfdt");
  if (box == std::string::npos) throw std::runtime_error("no tfdt box in " + piece.string());
  // A full box has its four-byte type, one version byte, three flag bytes, then the time. With
  // `box` at the type, the version is at +4 and the time at +8.
  const std::size_t width = bytes[box + 4] == 1 ? 8 : 4;  // version 1: 64 bits
  std::uint64_t start = 0;
  // The number is big-endian. Without the cast to unsigned char, a byte of 0x80 or more could be
  // sign-extended and set all the higher bits of `start`.
  for (std::size_t i = 0; i < width; ++i) start = start << 8 | static_cast<unsigned char>(bytes[box + 8 + i]);
  // `start` is unsigned, so subtracting more than it holds would wrap to a huge time.
  if (start < ticks) throw std::runtime_error("the piece starts too early to move");
  start -= ticks;
  // Writes the lowest byte last, walking back to the first. The field keeps its width, so box
  // sizes and offsets elsewhere in the piece stay valid.
  for (std::size_t i = width; i-- > 0; start >>= 8) bytes[box + 8 + i] = static_cast<char>(start & 0xFF);
  write_file(piece, bytes);
}

// Overwrites the middle packet of `source`'s first stream with 0xFF bytes, into `target`.
void damage_one_frame(const fs::path& source, const fs::path& target) {
  // ffprobe's JSON gives a packet's "pos" and "size" as strings, hence the conversions below. They
  // are the byte range of the packet within the file.
  const auto packets = nlohmann::json::parse(
      probe({"-v", "error", "-select_streams", "0", "-show_entries", "packet=pos,size", "-of", "json", source.string()}))
                           .at("packets");
  // With 173 packets this picks index 86. For a stream without packets, at(0) throws.
  const auto& middle = packets.at(packets.size() / 2);
  const std::size_t pos = std::stoull(middle.at("pos").get<std::string>());
  const std::size_t size = std::stoull(middle.at("size").get<std::string>());
  std::string bytes = read_file(source);
  // Exactly `size` bytes replace `size` bytes, so the container's index still points to the right
  // places and only this packet's content is broken.
  bytes.replace(pos, size, size, '\xFF');
  write_file(target, bytes);
}

}  // namespace

void make_media(const std::filesystem::path& folder, int seconds) {
  std::filesystem::create_directories(folder);
  const std::string length = std::to_string(seconds);
  // Video is mapped first and audio second, so the DASH muxer names the sound pieces
  // "chunk-stream1-...", the name that make_odd_media patches.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100", "-t", length, "-map", "0:v", "-map", "1:a",
              "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-seg_duration", "1",
              "-f", "dash", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
              (folder / "clip.mpd").string()});
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=550:sample_rate=44100", "-t", length, "-c:v", "libx264", "-preset",
              "ultrafast", "-c:a", "aac", (folder / "quest.mp4").string()});
  std::filesystem::create_directories(folder / "hls");
  // HLS pieces are cut at key frames. At 25 frames per second, "-g 25" gives one at least every
  // second, which "-hls_time 1" needs.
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

void make_odd_media(const fs::path& folder) {
  // The playlist names its pieces relative to itself, so the copied folder works alone and only
  // piece1.ts has to be replaced afterwards.
  fs::copy(folder / "hls", folder / "hls-overlap", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // -0.04 s is one frame at 25 frames per second. "-copyts" and the zero mux delays keep ffmpeg
  // from shifting the times again and undoing the overlap.
  run_ffmpeg({"-itsoffset", "-0.04", "-i", (folder / "hls" / "piece1.ts").string(), "-map", "0", "-c", "copy",
              "-copyts", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts",
              (folder / "hls-overlap" / "piece1.ts").string()});
  fs::create_directories(folder / "dash-early");
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto extension = entry.path().extension();
    if (extension == ".mpd" || extension == ".m4s") {
      fs::copy_file(entry.path(), folder / "dash-early" / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  // The sound's time scale is its sample rate: 1102 samples at 44.1 kHz are 25 ms.
  move_piece_earlier(folder / "dash-early" / "chunk-stream1-00002.m4s", 1102);
  run_ffmpeg({"-ss", "2.3", "-i", (folder / "quest.mp4").string(), "-c", "copy", (folder / "cut-copy.mp4").string()});
  write_file(folder / "subtitles.srt", "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n"
                                       "2\n00:00:02,000 --> 00:00:02,800\nQuest\n\n");
  run_ffmpeg({"-i", (folder / "quest.mp4").string(), "-i", (folder / "subtitles.srt").string(), "-map", "0", "-map",
              "1", "-c", "copy", "-c:s", "mov_text", (folder / "subtitled.mp4").string()});
  damage_one_frame(folder / "tone.m4a", folder / "damaged.m4a");
  run_ffmpeg({"-i", (folder / "quest.mp4").string(), "-c", "copy", "-movflags", "+faststart",
              (folder / "fast.mp4").string()});
}

MediaServer::MediaServer(const std::filesystem::path& root, int slow_bytes_per_second) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the Python process. The copy that dup2 makes on its
  // standard output lacks the flag and survives.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Not the test's own error output: a server left behind must not hold the test runner's pipe.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string script = std::string(CLW_MEDIA_SERVER_SCRIPT);
  const std::string root_text = root.string();
  const std::string rate = std::to_string(slow_bytes_per_second);
  // The argument array wants non-const pointers. They point into the named strings above, which
  // must live until the spawn call returns.
  std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                             const_cast<char*>(root_text.c_str()), const_cast<char*>(rate.c_str()),
                             nullptr};
  // posix_spawnp returns the error number itself. The parent's write end is closed just after, or
  // the read loop below would never see the end of input if the child died silently.
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the media server");
  }
  // Reading blocks until the child prints a whole line or closes its output, so no link is built
  // before the port is known.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ == 0) throw std::runtime_error("the media server did not report its port");
}

MediaServer::~MediaServer() {
  // The check matters: kill(-1) would signal every process the user may signal. waitpid then
  // removes the zombie, which unreaped_children would otherwise report as a leftover.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// `path` is given without a leading slash, as in "slow/clip.mpd".
std::string MediaServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace clw::test
