/*
 * Holds the program's built-in asset table against the front end's build directory on disk. The
 * sorted paths from dist_paths, each rooted at "/", drive both the byte comparison and the
 * expected order of the script digests, while csp_sha256 recomputes those digests independently
 * through GLib. Each test makes its own table with make_asset_table, and the decompression test
 * borrows a stored stream from one. The directory must still hold the files the table was
 * generated from, or the comparisons fail.
 */
#include "app/app_data.hpp"
#include "shell/asset_table.hpp"
#include "shell/content_type.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using clw::shell::AssetTable;

// The front end's build output that the table was generated from.
const fs::path kDist = CLIPWARDEN_DIST_DIR;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty vector rather than an exception, so a wrong path
  // shows up as a byte mismatch.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> dist_paths() {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kDist))
    if (entry.is_regular_file()) paths.push_back("/" + fs::relative(entry.path(), kDist).generic_string());
  // Directory iteration has no defined order. The digest test compares by index, so it depends on
  // this sort.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string csp_sha256(const std::vector<std::uint8_t>& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // In and out: GLib reads the buffer size from it and writes back the number of digest bytes,
  // which the encoding below then uses.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  // The single quotes are part of a hash source in a content security policy. The text is copied
  // here, before the GLib buffer is freed.
  std::string text = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return text;
}

TEST(AssetTable, EveryBuiltFileIsServedByteForByte) {
  const AssetTable table = clw::app::make_asset_table();
  const auto paths = dist_paths();
  // With an empty directory and an empty table, the comparisons below would pass without checking
  // anything.
  ASSERT_FALSE(paths.empty());
  std::set<std::string> listed;
  for (const auto& entry : table.list()) listed.insert(std::string(entry.path));
  // Equality of the sets catches both a built file absent from the table and a table entry with no
  // file behind it.
  EXPECT_EQ(listed, std::set<std::string>(paths.begin(), paths.end()));
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto fetched = table.fetch(path);
    ASSERT_TRUE(fetched);
    // The leading slash has to go: joining a path with an absolute one discards the left side, so
    // the file would be looked up at the root of the file system.
    EXPECT_EQ(*fetched, read_file(kDist / path.substr(1)));
  }
  EXPECT_TRUE(table.fetch("/index.html"));
  EXPECT_TRUE(table.fetch("/assets/logo.png"));
}

// The web view takes scripts and fonts only with their own content types.
TEST(AssetTable, EveryBuiltFileIsServedWithTheContentTypeOfItsKind) {
  const AssetTable table = clw::app::make_asset_table();
  int fonts = 0;
  for (const auto& entry : table.list()) {
    SCOPED_TRACE(std::string(entry.path));
    EXPECT_NE(clw::shell::content_type_for(entry.path), "application/octet-stream");
    if (entry.path.ends_with(".woff2")) {
      EXPECT_EQ(clw::shell::content_type_for(entry.path), "font/woff2");
      ++fonts;
    }
  }
  EXPECT_GE(fonts, 3) << "Press Start 2P, Silkscreen and Silkscreen bold";
}

// Lookup does no normalising: letter case, a missing or doubled slash, a trailing slash or space
// and ".." segments each make a miss, and "/" does not stand for the index page.
TEST(AssetTable, AnythingButAnExactPathIsNothing) {
  const AssetTable table = clw::app::make_asset_table();
  for (const char* path : {"index.html", "/INDEX.HTML", "/Index.html", "/", "", "/assets/", "/assets",
                           "/assets/logo.PNG", "/assets/logo.png/", "//index.html", "/index.html ", "/index.htm",
                           "/assets/../index.html", "/nothing.js"}) {
    EXPECT_FALSE(table.fetch(path)) << path;
  }
}

TEST(AssetTable, TwoFetchesGiveEqualBytesInSeparateBuffers) {
  const AssetTable table = clw::app::make_asset_table();
  auto first = table.fetch("/index.html"), second = table.fetch("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Both results are alive here, so different addresses prove that neither fetch hands out a
  // buffer shared with the other.
  EXPECT_NE(first->data(), second->data());
}

TEST(AssetTable, PicturesAndFontsAreHeldInOneUncompressedMetaBlock) {
  const AssetTable table = clw::app::make_asset_table();
  int held = 0;
  for (const auto& entry : table.list()) {
    if (!entry.path.ends_with(".png") && !entry.path.ends_with(".woff2") && !entry.path.ends_with(".woff")) continue;
    ++held;
    // The allowance of 5 is the worst case: 4 bits of window size, 1 last-block flag, 2 bits for
    // the length's size, up to 24 bits of length and 1 uncompressed flag make 32 bits, or 4 bytes,
    // and the closing block takes one more.
    const auto size = fs::file_size(kDist / std::string(entry.path.substr(1)));
    // Stream header with the window size and meta-block header, then the empty last block.
    EXPECT_LE(entry.stored.size(), size + 5) << entry.path;
    // The low bit is set and the next three bits hold the window size minus 17: 0x0b is binary
    // 1011, so 5 + 17 = 22.
    EXPECT_EQ(entry.stored[0] & 0x0f, 0x0b) << "WBITS 22";
  }
  EXPECT_GT(held, 1) << "the logo and the page's fonts";
}

TEST(AssetTable, ScriptDigestsAreTheSha256OfEachScriptInPathOrder) {
  const AssetTable table = clw::app::make_asset_table();
  std::vector<std::string> expected;
  for (const auto& path : dist_paths())
    if (path.ends_with(".js")) expected.push_back(csp_sha256(*table.fetch(path)));
  const auto digests = table.digests_for_page("/index.html");
  ASSERT_EQ(digests.size(), expected.size());
  for (std::size_t i = 0; i < digests.size(); ++i) {
    EXPECT_EQ(digests[i].kind, clw::shell::CspDigestKind::script);
    EXPECT_EQ(digests[i].text, expected[i]);
    // 32 digest bytes become 44 base64 characters; the 8 of 'sha256- and the closing quote make
    // 53.
    EXPECT_EQ(digests[i].text.size(), 53u);
  }
  // A page the table does not know gets the full list of script digests too, not an empty one.
  EXPECT_EQ(table.digests_for_page("/other.html").size(), expected.size()) << "the page map is empty";
}

TEST(BrotliDecompress, BrokenStreamsGiveNothing) {
  const AssetTable table = clw::app::make_asset_table();
  const auto& entry = table.list().front();
  std::vector<std::uint8_t> stream(entry.stored.begin(), entry.stored.end());
  // The untouched stream must decode first, so that the failures below can only come from the
  // changes made to it.
  EXPECT_TRUE(clw::shell::brotli_decompress(stream));
  EXPECT_FALSE(clw::shell::brotli_decompress(std::span(stream).first(stream.size() / 2))) << "truncated";
  stream.push_back(0);
  EXPECT_FALSE(clw::shell::brotli_decompress(stream)) << "bytes after the end";
  EXPECT_FALSE(clw::shell::brotli_decompress(std::vector<std::uint8_t>{0xff, 0xff, 0xff}));
}

}  // namespace
