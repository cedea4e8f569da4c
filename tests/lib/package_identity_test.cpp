/*
 * Checks the program's compiled-in identity against fixed values and against two files on disk,
 * the page and the icon artwork. The name, version and authors come from package_info, and the
 * footer test builds its expected text from that same author, so changing the author means
 * changing the page too. The icon test compares the pixels byte by byte with the artwork and then
 * looks at the picture itself.
 */
#include "lib/package_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace clw::lib {
namespace {

TEST(PackageIdentity, PackageInfoNamesClipwardenOneZeroZero) {
  const shell::PackageInfo info = package_info();
  EXPECT_EQ(info.name, "Clipwarden");
  // The two empty strings mean that the version has no suffix, so it prints as plain 1.0.0.
  EXPECT_EQ(info.version, (shell::SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(to_string(info.version), "1.0.0");
  EXPECT_EQ(info.authors, std::vector<std::string>{"Clipwarden developers"});
  EXPECT_TRUE(info.description.starts_with("Clipwarden - ")) << info.description;
  EXPECT_NE(info.description.find("portable retro pixel downloader"), std::string::npos);
  EXPECT_EQ(info.description.find('\n'), std::string::npos);
  EXPECT_EQ(info.package_name, "clipwarden");
}

// The page's footer credits the same maker as the package information, letter for letter.
TEST(PackageIdentity, PageFooterCreditsTheAuthorOfThePackageInformation) {
  // If the page cannot be opened, the stream stays empty and the search below fails, so a wrong
  // path does not pass unnoticed.
  std::ifstream file(CLIPWARDEN_PAGE_FILE);
  std::stringstream page;
  page << file.rdbuf();
  // Exactly one author is required before front() is used.
  ASSERT_EQ(package_info().authors.size(), 1u);
  const std::string credit = "<span class=\"footer-author\">Built by " + package_info().authors.front() + "</span>";
  EXPECT_NE(page.str().find(credit), std::string::npos) << credit;
}

// The icon is the artwork's own 16 px picture, compiled in and referred to where it lies.
TEST(PackageIdentity, WindowIconIsTheOpaqueSixteenPixelTelevision) {
  const shell::WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // 16 by 16 pixels of four bytes each make 1024.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Two calls give the same address, so the pixels are referred to and not copied.
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());

  std::ifstream file(CLIPWARDEN_WINDOW_ICON_FILE, std::ios::binary);
  const std::vector<char> artwork{std::istreambuf_iterator<char>(file), {}};
  // std::equal gets no end for the artwork, so the sizes must match first or it would read past a
  // short file.
  ASSERT_EQ(artwork.size(), icon.rgba.size());
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), artwork.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

  int navy = 0;
  for (std::size_t pixel = 0; pixel < 256; ++pixel) {
    const auto* rgba = icon.rgba.data() + pixel * 4;
    EXPECT_EQ(rgba[3], 255) << "pixel " << pixel;
    if (rgba[0] == 25 && rgba[1] == 37 && rgba[2] == 61) ++navy;
  }
  // 64 is a quarter of the 256 pixels.
  EXPECT_GT(navy, 64);  // the dark navy ground; the television covers the rest
}

}  // namespace
}  // namespace clw::lib
