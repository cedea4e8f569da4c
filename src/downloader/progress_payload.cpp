/*
 * Builds the event payload for each download status and turns it into JSON. The four factories
 * fill the struct by position, so their values must follow the order in which its fields are
 * declared. to_json then writes any payload the same way, whatever its status.
 */
#include "downloader/progress_payload.hpp"

#include <utility>

namespace clw::downloader {

DownloadProgressPayload DownloadProgressPayload::downloading(double percent, std::string speed,
                                                             std::string eta, std::string total_bytes,
                                                             std::string filename) {
  return {"downloading", percent,        std::move(speed), std::move(eta), std::move(total_bytes),
          std::move(filename), std::nullopt, std::nullopt};
}

DownloadProgressPayload DownloadProgressPayload::merging(std::string filename) {
  // 98 stays below the 100 that complete reports, so the two states differ in percent as well as
  // in status.
  return {"merging", 98, "FFMPEG", "00:01", "--", std::move(filename), std::nullopt, std::nullopt};
}

DownloadProgressPayload DownloadProgressPayload::complete(std::string filename,
                                                          std::optional<std::string> file_path) {
  return {"complete", 100,        "0.0 MB/s", "00:00", "100%", std::move(filename),
          std::move(file_path), std::nullopt};
}

DownloadProgressPayload DownloadProgressPayload::error(std::string error_msg) {
  // Of the four factories, this one alone sets the failure text; the others leave it absent.
  return {"error", 0, "", "", "", "", std::nullopt, std::move(error_msg)};
}

// Both branches are wrapped explicitly because the conditional operator needs one common type. An
// empty text stays "" and does not become null.
static nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const DownloadProgressPayload& payload) {
  // ordered_json keeps insertion order, so the sequence of assignments below is the key order of
  // the output.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["status"] = payload.status;
  json["percent"] = payload.percent;
  json["speed"] = payload.speed;
  json["eta"] = payload.eta;
  json["totalBytes"] = payload.total_bytes;
  json["filename"] = payload.filename;
  json["filePath"] = optional_text(payload.file_path);
  json["errorMsg"] = optional_text(payload.error_msg);
  return json;
}

}  // namespace clw::downloader
