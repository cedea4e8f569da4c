// The embedded file table's decoder, with brotli cross-compiled from Debian's source.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"

namespace {

TEST(WindowsBrotli, DecodesAWholeStreamAndRefusesBrokenOnes) {
  // Node's zlib.brotliCompressSync of "Vidéos 日 — pixel quest " four times.
  const std::vector<std::uint8_t> stream = {
      0x1b, 0x6f, 0x00, 0xf8, 0x2d, 0x92, 0xc7, 0x9d, 0x8f, 0x74, 0x7a, 0x46, 0xe1, 0xcb, 0x57, 0x56,
      0xe6, 0x09, 0xf2, 0x36, 0x9c, 0x80, 0x94, 0x97, 0x9d, 0x56, 0x9a, 0x2a, 0xae, 0xc8, 0xe6, 0x72,
      0x90, 0x85, 0x10, 0xcb, 0x15, 0xb0, 0x79, 0xa7, 0xe0, 0xea, 0x5a, 0xdf, 0xd4, 0xde, 0x00};
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "Vid\xC3\xA9os \xE6\x97\xA5 \xE2\x80\x94 pixel quest ";

  const auto decoded = clw::shell::brotli_decompress(stream);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), expected);
  EXPECT_FALSE(clw::shell::brotli_decompress(std::span(stream).first(stream.size() / 2))) << "truncated";
}

}  // namespace
