// libFuzzer target for the download's line rules: any bytes, split into lines as the download's
// reader splits them, fed to one interpreter until the first line that is not valid UTF-8 (where
// the download stops interpreting). Each input is also tried as a single line.
#include "downloader/download_line_rules.hpp"
#include "platform/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_event(const clw::downloader::DownloadProgressPayload& event) {
  // Every event of the line rules is a progress or merging event with a number in 0..100 for
  // the texts yt-dlp prints; anything else is a defect.
  if (event.status != "downloading" && event.status != "merging") std::abort();
  if (event.file_path || event.error_msg) std::abort();
  if (!(event.percent >= 0)) std::abort();
  if (!clw::utf8::is_valid(event.speed) || !clw::utf8::is_valid(event.eta) ||
      !clw::utf8::is_valid(event.total_bytes) || !clw::utf8::is_valid(event.filename)) {
    std::abort();
  }
}

void interpret_lines(std::string_view input) {
  clw::downloader::DownloadLineInterpreter interpreter;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!clw::utf8::is_valid(line)) return;
    if (const auto event = interpreter.interpret(line)) check_event(*event);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  interpret_lines(input);
  if (clw::utf8::is_valid(input)) {
    clw::downloader::DownloadLineInterpreter interpreter;
    if (const auto event = interpreter.interpret(input)) check_event(*event);
  }
  return 0;
}
