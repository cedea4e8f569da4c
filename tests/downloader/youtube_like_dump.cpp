/*
 * Builds a large, fixed imitation of the JSON that yt-dlp prints for one YouTube video, and the
 * record of values a reader should get from it. build_dump assembles an ordered tree from loops
 * and literals, and write_python_style turns it into text. Dump and record share the string
 * constants at the top, while the duration, view count and type are written out in both and must
 * be changed together. Nothing is random or read from outside, so each call gives the same text.
 */
#include "youtube_like_dump.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace clw::test {

namespace {

using Json = nlohmann::ordered_json;

// Must stand above watch_url and thumbnail, which are built from it: constants of one file are
// initialised in order of definition. No such order holds across files, so another file's static
// initialiser must not call into this one.
const std::string video_id = "Xk3vPixel01";
const std::string title = "8-bit Quest: \"Pixel\" Odyssey \xF0\x9F\x8E\xB5 \xE2\x80\x94 \xC3\x89pisode \xE2\x85\xA1";
const std::string uploader = "Pixel Channel \xF0\x9F\x8E\xAE";
const std::string channel = "Pixel Channel";
const std::string watch_url = "https://www.youtube.com/watch?v=" + video_id;
const std::string thumbnail = "https://i.ytimg.com/vi_webp/" + video_id + "/maxresdefault.webp";

// Python's json.dumps: ", " between items, ": " after keys, every non-ASCII character escaped.
void write_python_style(const Json& value, std::string& out) {
  // The library's compact dump puts no space after commas and colons, so objects and arrays are
  // walked here and only keys and single values are left to it: {"a": [1, 2]} instead of
  // {"a":[1,2]}.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', true);
      out += ": ";
      write_python_style(member, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      write_python_style(value[i], out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', true);
  }
}

// The variant picks the host number and the sig letter, the itag the ei letter and clen.
// signed_url(105, 5) gives host rr1, forty times B, a clen of 1831495 and three hundred times f.
std::string signed_url(int itag, int variant) {
  std::string url = "https://rr" + std::to_string(variant % 5 + 1) + "---sn-4g5lzne7.googlevideo.com/videoplayback?expire=1702877000&ei=" +
                    std::string(40, 'A' + static_cast<char>(itag % 26)) + "&ip=203.0.113.7&id=o-" + std::string(44, 'x') +
                    "&itag=" + std::to_string(itag) + "&source=youtube&requiressl=yes&mime=video%2Fmp4&gir=yes&clen=" +
                    std::to_string(1000000 + itag * 7919) + "&dur=212.041&lmt=1700000000000000&keepalive=yes&fexp=24007246&c=IOS";
  url += "&sparams=expire%2Cei%2Cip%2Cid%2Citag%2Csource%2Crequiressl%2Cmime%2Cgir%2Cclen%2Cdur%2Clmt&sig=" +
         std::string(300, 'a' + static_cast<char>(variant % 26)) + "&lsparams=mh%2Cmm%2Cmn%2Cms%2Cmv%2Cmvi%2Cpl%2Cinitcwndbps&lsig=" +
         std::string(120, 'Q');
  return url;
}

// All variation comes from the index, which must not be negative. Multiples of 6 are audio; of the
// rest, odd ones are 30 fps avc1 in mp4 and even ones 60 fps vp09 in webm. Index 5 gives 105 at
// 1920x1080, index 6 gives 106-drc, audio only.
Json format_entry(int index) {
  const int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
  const int height = heights[index % 8];
  const bool audio = index % 6 == 0;
  Json format = Json::object();
  // Both branches are wrapped in Json because a number and nullptr have no common type. A field
  // that does not suit the kind of stream stays in the dump as null.
  format["asr"] = audio ? Json(48000) : Json(nullptr);
  format["filesize"] = 1000000 + index * 7919;
  format["format_id"] = std::to_string(100 + index) + (index % 3 == 0 ? "-drc" : "");
  format["format_note"] = audio ? "medium, DRC" : std::to_string(height) + "p";
  format["source_preference"] = -1;
  format["fps"] = audio ? Json(nullptr) : Json(index % 2 ? 30 : 60);
  format["audio_channels"] = audio ? Json(2) : Json(nullptr);
  format["height"] = audio ? Json(nullptr) : Json(height);
  format["quality"] = index % 9;
  format["has_drm"] = false;
  format["tbr"] = 129.475 + index;
  format["url"] = signed_url(100 + index, index);
  // Multiplying first matters in integer arithmetic: 480 gives 7680 / 9 = 853, while 16 / 9 alone
  // would be 1.
  format["width"] = audio ? Json(nullptr) : Json(height * 16 / 9);
  format["language"] = audio ? Json("en") : Json(nullptr);
  format["language_preference"] = -1;
  format["preference"] = nullptr;
  format["ext"] = audio ? "m4a" : (index % 2 ? "mp4" : "webm");
  format["vcodec"] = audio ? "none" : (index % 2 ? "avc1.64001F" : "vp09.00.40.08");
  format["acodec"] = audio ? "mp4a.40.2" : "none";
  format["dynamic_range"] = audio ? Json(nullptr) : Json("SDR");
  format["downloader_options"] = {{"http_chunk_size", 10485760}};
  format["container"] = audio ? "m4a_dash" : "mp4_dash";
  format["protocol"] = "https";
  format["resolution"] = audio ? "audio only" : std::to_string(height * 16 / 9) + "x" + std::to_string(height);
  format["aspect_ratio"] = audio ? Json(nullptr) : Json(1.78);
  format["filesize_approx"] = 1000000 + index * 7919;
  format["http_headers"] = {
      {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/94.0.4606.41 Safari/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-us,en;q=0.5"},
      {"Sec-Fetch-Mode", "navigate"}};
  format["video_ext"] = audio ? "none" : "mp4";
  format["audio_ext"] = audio ? "m4a" : "none";
  format["vbr"] = audio ? Json(0) : Json(100.5 + index);
  format["abr"] = audio ? Json(129.475) : Json(0);
  // Must come after format_id and resolution are set: get throws on the null that an unset field
  // yields.
  format["format"] = format["format_id"].get<std::string>() + " - " + format["resolution"].get<std::string>();
  if (index < 4) {  // storyboards carry fragment lists
    Json fragments = Json::array();
    for (int f = 0; f < 30; ++f) {
      fragments.push_back({{"url", "https://i.ytimg.com/sb/" + video_id + "/storyboard3_L" + std::to_string(index) + "/M" +
                                       std::to_string(f) + ".jpg?sqp=-oaymwENSDfyq4qpAwVwAcABBqLzl_8DBgj" + std::string(60, 'z')},
                           {"duration", 7.068033333333333}});
    }
    format["fragments"] = fragments;
    format["columns"] = 5;
    format["rows"] = 5;
  }
  return format;
}

Json build_dump() {
  Json dump = Json::object();
  dump["id"] = video_id;
  dump["title"] = title;
  Json formats = Json::array();
  for (int i = 0; i < 170; ++i) formats.push_back(format_entry(i));
  dump["formats"] = formats;
  Json thumbnails = Json::array();
  for (int i = 0; i < 42; ++i) {
    thumbnails.push_back({{"url", "https://i.ytimg.com/vi/" + video_id + "/" + std::to_string(i) + ".jpg"},
                          {"preference", -37 + i},
                          {"id", std::to_string(i)},
                          {"height", 90 + i * 10},
                          {"width", 120 + i * 10},
                          {"resolution", std::to_string(120 + i * 10) + "x" + std::to_string(90 + i * 10)}});
  }
  // The numbered thumbnails end at preference 4 (-37 + 41), so this one ranks highest with 5. It
  // carries no size fields.
  thumbnails.push_back({{"url", thumbnail}, {"preference", 5}, {"id", "42"}});
  dump["thumbnails"] = thumbnails;
  dump["thumbnail"] = thumbnail;
  std::string description;
  for (int i = 0; i < 40; ++i) {
    description += "Line " + std::to_string(i) + ": \"quoted\" \\ back\\slash \xE2\x98\x85 caf\xC3\xA9 \t tab\n";
  }
  dump["description"] = description;
  dump["channel_id"] = "UC" + std::string(22, 'p');
  dump["channel_url"] = "https://www.youtube.com/channel/UC" + std::string(22, 'p');
  dump["duration"] = 212;
  dump["view_count"] = 1234567;
  dump["average_rating"] = nullptr;
  dump["age_limit"] = 0;
  dump["webpage_url"] = watch_url;
  // Braces around one plain string make an array of one item, not a string.
  dump["categories"] = {"Music"};
  Json tags = Json::array();
  for (int i = 0; i < 30; ++i) tags.push_back("tag " + std::to_string(i));
  dump["tags"] = tags;
  dump["playable_in_embed"] = true;
  dump["live_status"] = "not_live";
  dump["release_timestamp"] = nullptr;
  dump["_format_sort_fields"] = {"quality", "res", "fps", "hdr:12", "source", "vcodec:vp9.2", "channels", "acodec", "lang", "proto"};
  Json captions = Json::object();
  for (int language = 0; language < 120; ++language) {
    // The first letter runs fastest: 0 is aa, 27 is bb, 119 is pe. The codes must differ, since a
    // repeated one would overwrite the earlier tracks in captions; two letters allow 676.
    const std::string code = std::string(1, 'a' + static_cast<char>(language % 26)) +
                             std::string(1, 'a' + static_cast<char>(language / 26));
    Json tracks = Json::array();
    for (const char* ext : {"json3", "srv1", "srv2", "srv3", "ttml", "vtt"}) {
      tracks.push_back({{"ext", ext},
                        {"url", "https://www.youtube.com/api/timedtext?v=" + video_id + "&ei=" + std::string(24, 'e') +
                                    "&caps=asr&opi=112496729&xoaf=5&hl=en&ip=0.0.0.0&ipbits=0&expire=1702880000&sparams=ip%2Cipbits%2Cexpire%2Cv%2Cei%2Ccaps%2Copi%2Cxoaf&signature=" +
                                    std::string(80, 'S') + "&key=yt8&kind=asr&lang=en&tlang=" + code + "&fmt=" + ext},
                        {"name", "Language " + code + " \xE2\x80\x93 auto"}});
    }
    captions[code] = tracks;
  }
  dump["automatic_captions"] = captions;
  dump["subtitles"] = Json::object();
  dump["comment_count"] = 4321;
  dump["chapters"] = nullptr;
  Json heatmap = Json::array();
  for (int i = 0; i < 100; ++i) {
    // The last interval ends at 100 * 2.12 = 212 seconds, the video's duration. With 1 in place of
    // 1.0 the integer division would give 0 for all but the first value.
    heatmap.push_back({{"start_time", i * 2.12}, {"end_time", (i + 1) * 2.12}, {"value", 1.0 / (i + 1)}});
  }
  dump["heatmap"] = heatmap;
  dump["like_count"] = 98765;
  dump["channel"] = channel;
  dump["channel_follower_count"] = 123000;
  dump["upload_date"] = "20231201";
  dump["availability"] = "public";
  dump["original_url"] = "https://youtu.be/" + video_id;
  dump["webpage_url_basename"] = "watch";
  dump["webpage_url_domain"] = "youtube.com";
  dump["extractor"] = "youtube";
  dump["extractor_key"] = "Youtube";
  dump["playlist"] = nullptr;
  dump["playlist_index"] = nullptr;
  dump["display_id"] = video_id;
  dump["fulltitle"] = title;
  dump["duration_string"] = "3:32";
  dump["is_live"] = false;
  dump["was_live"] = false;
  dump["requested_subtitles"] = nullptr;
  dump["_has_drm"] = nullptr;
  // Index 5 is a 1080p video entry and 6 an audio one, the two halves of a merge. The format,
  // format_id and codec fields below are fixed texts that are not derived from these entries.
  dump["requested_formats"] = {format_entry(5), format_entry(6)};
  dump["format"] = "137 - 1920x1080 (1080p)+140 - audio only (medium)";
  dump["format_id"] = "137+140";
  dump["ext"] = "mp4";
  dump["width"] = 1920;
  dump["height"] = 1080;
  dump["fps"] = 25;
  dump["vcodec"] = "avc1.640028";
  dump["acodec"] = "mp4a.40.2";
  dump["epoch"] = 1702855000;
  dump["uploader"] = uploader;
  dump["uploader_id"] = "@pixelchannel";
  dump["uploader_url"] = "https://www.youtube.com/@pixelchannel";
  dump["_type"] = "video";
  dump["_version"] = {{"version", "2023.11.16"}, {"current_git_head", nullptr},
                      {"release_git_head", "24f827875c6ba513f12ed09a3aef2bbed223760d"}, {"repository", "yt-dlp/yt-dlp"}};
  return dump;
}

}  // namespace

std::string youtube_like_dump() {
  std::string out;
  write_python_style(build_dump(), out);
  return out;
}

// The strings hold the real characters where the dump has escapes. Designated initialisers must
// keep the order in which YtDlpRawJson declares its fields.
clw::downloader::YtDlpRawJson youtube_like_dump_record() {
  return {.title = title, .uploader = uploader, .channel = channel, .duration = 212.0, .view_count = 1234567,
          .thumbnail = thumbnail, .webpage_url = watch_url, .result_type = "video"};
}

}  // namespace clw::test
