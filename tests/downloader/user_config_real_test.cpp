// A yt-dlp configuration that a user keeps for the command line, in each place the real yt-dlp
// reads one, does not reach the program's runs: a download lands whole in the vault, an
// inspection shows the same card, and a failed update says what it says without it. The
// configuration lives in a home of the test's own, given to yt-dlp through HOME.
#include "download_harness.hpp"
#include "loopback_http_server.hpp"
#include "media_server.hpp"
#include "test_support.hpp"

#include "downloader/metadata.hpp"
#include "downloader/sidecar_mgr.hpp"

#include "platform/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using clw::test::DownloadHarness;
using clw::test::result_of;
using clw::test::ScopedEnv;
using clw::test::TempDir;
using namespace std::chrono_literals;

const fs::path ytdlp = "/usr/bin/yt-dlp";
const fs::path ffmpeg = "/usr/bin/ffmpeg";

// Each option would send the file elsewhere, keep only its sound, write or embed its subtitles,
// rename its title, or add yt-dlp's debug lines to what it prints.
std::string users_config(const fs::path& elsewhere) {
  return "-P \"" + elsewhere.string() + "\"\n-x\n--write-subs\n--embed-subs\n"
         "--replace-in-metadata title \" \" _\n-v\n";
}

// Where yt-dlp looks for the user's configuration, each place relative to the home or, for
// yt-dlp.conf in the working folder, to the folder the program runs in.
struct ConfigPlace {
  const char* name;
  fs::path file;
  bool under_xdg_config_home = false;
  bool in_working_folder = false;
};

const ConfigPlace config_places[] = {
    {"$XDG_CONFIG_HOME/yt-dlp/config", "yt-dlp/config", true},
    {"~/.config/yt-dlp/config", ".config/yt-dlp/config"},
    {"~/yt-dlp.conf", "yt-dlp.conf"},
    {"~/.yt-dlp/config", ".yt-dlp/config"},
    {"yt-dlp.conf in the working folder", "yt-dlp.conf", false, true},
};

// The codec names of a media file's streams, in order, as ffprobe lists them.
std::string stream_codecs(const fs::path& path) {
  const auto probe = clw::platform::run_tool(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path.string()});
  return probe && probe->exit_code == 0 ? probe->out : "ffprobe failed";
}

// A DASH clip of 640x360 with English subtitles, and a watch page whose title has spaces.
void add_site(const fs::path& media, const std::string& clip_url) {
  std::string manifest = clw::test::read_file(media / "clip.mpd");
  const std::string period_end = "\t</Period>";
  manifest.insert(manifest.find(period_end), R"(		<AdaptationSet id="2" contentType="text" mimeType="text/vtt" lang="en">
			<Representation id="2" bandwidth="256"><BaseURL>quest.vtt</BaseURL></Representation>
		</AdaptationSet>
)");
  clw::test::write_file(media / "subtitled.mpd", manifest);
  clw::test::write_file(media / "quest.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\nHello, quest\n");
  clw::test::write_file(media / "watch.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>x</title>
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "VideoObject",
"name": "Loopback Quest one", "author": {"@type": "Person", "name": "Pixel Channel"}, "duration": "PT3M32S",
"contentUrl": ")" + clip_url + R"(", "encodingFormat": "video/mp4", "uploadDate": "2024-01-02"}</script>
</head><body></body></html>)");
}

class UsersYtdlpConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<TempDir>();
    clw::test::make_media(media_->path(), 4);
    server_ = std::make_unique<clw::test::MediaServer>(media_->path(), 64 * 1024);
    add_site(media_->path(), server_->url("quest.mp4"));
  }
  static void TearDownTestSuite() {
    server_.reset();
    media_.reset();
  }

  // Writes the user's configuration at `place` under a fresh home; the place's folder.
  fs::path configure(const ConfigPlace& place, const fs::path& root) {
    const fs::path folder = root / (place.under_xdg_config_home ? "xdg" : place.in_working_folder ? "work" : "home");
    clw::test::write_file(folder / place.file, users_config(elsewhere()));
    return folder;
  }

  fs::path home() const { return dir.path() / "home"; }
  fs::path vault() const { return dir.path() / "vault"; }
  fs::path elsewhere() const { return dir.path() / "elsewhere"; }

  static std::unique_ptr<TempDir> media_;
  static std::unique_ptr<clw::test::MediaServer> server_;
  TempDir dir;
  // yt-dlp finds the user's files through HOME and XDG_CONFIG_HOME; the test's own home is empty.
  ScopedEnv home_env{"HOME", home().c_str()};
  ScopedEnv xdg_env{"XDG_CONFIG_HOME", nullptr};
};

std::unique_ptr<TempDir> UsersYtdlpConfig::media_;
std::unique_ptr<clw::test::MediaServer> UsersYtdlpConfig::server_;

TEST_F(UsersYtdlpConfig, A720pDownloadEndsWholeInTheVaultAndNothingElsewhere) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", configure(config_places[0], dir.path()).c_str());
  DownloadHarness harness;
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("subtitled.mpd"), "720", false, "mp4", vault().string()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);

  const auto last = harness.events().back();
  ASSERT_EQ(last["status"], "complete") << last.dump();
  EXPECT_EQ(last["filePath"], (vault() / "subtitled.mp4").string());
  // Picture and sound, no subtitle track; no subtitle file beside it.
  EXPECT_EQ(stream_codecs(vault() / "subtitled.mp4"), "h264\naac\n");
  EXPECT_EQ(clw::test::names_in(vault()), std::vector<std::string>{"subtitled.mp4"});
  EXPECT_FALSE(fs::exists(elsewhere()));
  EXPECT_EQ(clw::test::leftovers_after(vault().string() + "/", 10s), "");
}

TEST_F(UsersYtdlpConfig, AnInspectionShowsTheSameCardAsWithoutIt) {
  const std::string page = server_->url("watch.html");
  const auto plain = clw::downloader::fetch_metadata(ytdlp, page);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_EQ(plain->title, "Loopback Quest one");

  for (const auto& place : config_places) {
    SCOPED_TRACE(place.name);
    TempDir root;
    const fs::path folder = configure(place, root.path());
    const ScopedEnv home("HOME", (root.path() / "home").c_str());
    const ScopedEnv xdg("XDG_CONFIG_HOME", place.under_xdg_config_home ? folder.c_str() : nullptr);
    fs::create_directories(root.path() / "work");
    const clw::test::ScopedWorkingDir work(root.path() / "work");
    const auto configured = clw::downloader::fetch_metadata(ytdlp, page);
    ASSERT_TRUE(configured.has_value()) << configured.error();
    EXPECT_EQ(to_json(*configured), to_json(*plain));
  }
  EXPECT_FALSE(fs::exists(elsewhere()));
}

TEST_F(UsersYtdlpConfig, TheEnvironmentsProxyStillCarriesTheRuns) {
  // A proxy on loopback for a site whose name does not resolve: only through it is there a page.
  clw::test::LoopbackHttpServer proxy;
  proxy.serve("http://quest.invalid/watch.html", {"text/html; charset=utf-8", R"(<!DOCTYPE html><html><head>
<title>x</title><script type="application/ld+json">{"@context": "https://schema.org", "@type": "VideoObject",
"name": "Proxied Quest", "contentUrl": "http://quest.invalid/clip.mp4", "encodingFormat": "video/mp4"}</script>
</head><body></body></html>)"});
  proxy.serve("http://quest.invalid/clip.mp4", {"video/mp4", std::string(4096, '\0')});
  configure(config_places[1], dir.path());
  const ScopedEnv http_proxy("http_proxy", proxy.url("").c_str());
  const ScopedEnv no_proxy("no_proxy", nullptr);

  const auto card = clw::downloader::fetch_metadata(ytdlp, "http://quest.invalid/watch.html");
  ASSERT_TRUE(card.has_value()) << card.error();
  EXPECT_EQ(card->title, "Proxied Quest");
}

TEST_F(UsersYtdlpConfig, AFailedUpdateSaysWhatItSaysWithoutIt) {
  // Every proxy variable points at a closed loopback port: the update fails without reaching the
  // internet.
  const char* closed_port = "http://127.0.0.1:9";
  ScopedEnv proxies[] = {{"http_proxy", closed_port}, {"https_proxy", closed_port},
                         {"HTTP_PROXY", closed_port}, {"HTTPS_PROXY", closed_port},
                         {"all_proxy", closed_port},  {"ALL_PROXY", closed_port},
                         {"no_proxy", nullptr},       {"NO_PROXY", nullptr}};
  const auto plain = clw::downloader::run_ytdlp_update(ytdlp);
  ASSERT_FALSE(plain.has_value()) << *plain;

  configure(config_places[1], dir.path());
  const auto configured = clw::downloader::run_ytdlp_update(ytdlp);
  ASSERT_FALSE(configured.has_value()) << *configured;
  EXPECT_EQ(configured.error(), plain.error());
}

}  // namespace
