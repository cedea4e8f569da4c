// Reads the program's Windows resources back from the probe executable that carries them, with
// the system's own resource functions, and checks its executable header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "test_support.hpp"

namespace clw {
namespace {

const WORD english_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A file that cannot be opened gives an empty vector, not an error, so the callers assert a
// minimum size before they copy headers out of it.
std::vector<char> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ProbeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, so none of the probe's code runs; the image-resource flag lays the sections
    // out as for a loaded image, which the resource functions rely on.
    module_ = LoadLibraryExW((test::own_folder() / L"resource_probe.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when the assertion in SetUp has failed, and then there is no
    // module to free.
    if (module_) FreeLibrary(module_);
  }

  // A resource in English (United States); empty when there is none in that language.
  std::span<const std::uint8_t> resource(LPCWSTR type, WORD id) const {
    HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), english_us);
    if (!found) return {};
    // The bytes belong to the mapped module: there is nothing to free, and the returned span is
    // valid only until TearDown unloads it.
    const void* data = LockResource(LoadResource(module_, found));
    return {static_cast<const std::uint8_t*>(data), SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

// One node of a version block: its key, its value bytes and its children, in order.
struct VersionNode {
  std::wstring key;
  // A view into the block that was parsed, not a copy, so a node must not outlive the loaded
  // module.
  std::span<const std::uint8_t> value;
  std::vector<VersionNode> children;
};

// Rounds up to the next multiple of four: 38 becomes 40, and 40 stays 40.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Reads the node at byte offset `at`: three words (total length, value length, type), a
// zero-terminated UTF-16 key, padding, the value, padding, then the children, each parsed by
// recursion. Padding is counted from the start of the block, so offsets stay relative to it at
// every depth. For the root, the 15-letter key starts at 6 and ends with its terminator at 38, the
// 52-byte value starts at 40, and the children start at 92.
VersionNode parse_version_node(std::span<const std::uint8_t> block, std::size_t at) {
  const auto word = [&](std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, block.data() + offset, 2);
    return value;
  };
  const std::size_t end = at + word(at);
  const std::size_t value_length = word(at + 2);
  const bool is_text = word(at + 4) == 1;
  VersionNode node;
  std::size_t offset = at + 6;
  for (; word(offset) != 0; offset += 2) node.key.push_back(static_cast<wchar_t>(word(offset)));
  offset = align4(offset + 2);
  // Text values give their length in UTF-16 units and binary ones in bytes, so a text length of 6
  // covers 12 bytes.
  const std::size_t value_bytes = is_text ? value_length * 2 : value_length;
  node.value = block.subspan(offset, value_bytes);
  offset = align4(offset + value_bytes);
  while (offset < end) {
    node.children.push_back(parse_version_node(block, offset));
    // A child's stored length leaves out the padding after it, so the sum is aligned again to
    // reach the next sibling.
    offset = align4(offset + word(offset));
  }
  return node;
}

// Drops the trailing zeros that the stored length can include, so that the result compares equal
// to a plain literal.
std::wstring text_value(const VersionNode& node) {
  std::wstring text(node.value.size() / 2, L'\0');
  std::memcpy(text.data(), node.value.data(), text.size() * 2);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

TEST_F(ProbeResources, VersionBlockHasTheFixedPartAndExactlyFiveStrings) {
  const auto block = resource(RT_VERSION, 1);
  ASSERT_FALSE(block.empty());
  const VersionNode root = parse_version_node(block, 0);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");

  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value.data(), sizeof(fixed));
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed.dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, 0x40004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed.dwFileSubtype, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, L"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  // Language 0000 and code page 04b0 (1200, UTF-16) in hex. The Translation value checked below
  // must hold the same pair, because readers of version data build this key from it.
  EXPECT_EQ(strings.children[0].key, L"000004b0");
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const VersionNode& entry : strings.children[0].children) {
    entries.emplace_back(entry.key, text_value(entry));
  }
  const std::vector<std::pair<std::wstring, std::wstring>> expected{
      {L"CompanyName", L"clipwarden"}, {L"FileDescription", L"Clipwarden"},
      {L"FileVersion", L"1.0.0"},      {L"ProductName", L"Clipwarden"},
      {L"ProductVersion", L"1.0.0"},
  };
  // Comparing whole vectors makes a missing, extra or reordered string fail, not just a wrong
  // value.
  EXPECT_EQ(entries, expected);

  const VersionNode& variables = root.children[1];
  EXPECT_EQ(variables.key, L"VarFileInfo");
  ASSERT_EQ(variables.children.size(), 1u);
  EXPECT_EQ(variables.children[0].key, L"Translation");
  const std::vector<std::uint8_t> translation(variables.children[0].value.begin(),
                                              variables.children[0].value.end());
  EXPECT_EQ(translation, (std::vector<std::uint8_t>{0x00, 0x00, 0xB0, 0x04}));  // 0, 1200
}

#pragma pack(push, 2)
// An entry as stored in the group resource. Packing to two bytes keeps it at 14 bytes; with
// default alignment it would be padded to 16, and the size check and the stepping through entries
// would go wrong.
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits_per_pixel;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// PNG stores its integers with the highest byte first, unlike the little-endian fields that are
// copied with memcpy elsewhere.
std::uint32_t big_endian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

TEST_F(ProbeResources, IconGroupHoldsTheSixPngImagesOfTheArtwork) {
  const auto group = resource(RT_GROUP_ICON, 32512);
  ASSERT_GE(group.size(), 6u);
  WORD count;
  // The group starts with three words, the last of which, at offset 4, is the number of images.
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 6);
  // Six entries of 14 bytes after the 6-byte header make 90 bytes.
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry));

  // The same images as the icon file that the artwork tool writes, byte for byte.
  const std::vector<char> ico = read_file(test::own_folder() / L"icon.ico");
  ASSERT_GE(ico.size(), 6u + 16u * 6u);
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  for (int i = 0; i < count; ++i) {
    IconGroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(IconGroupEntry), sizeof(entry));
    // A byte cannot hold 256, so the icon format writes that size as 0.
    EXPECT_EQ(entry.width, sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(entry.height, sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(entry.bits_per_pixel, 32);

    const auto image = resource(RT_ICON, entry.id);
    ASSERT_GE(image.size(), 24u) << sizes[i];
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0) << sizes[i];
    // The 8-byte signature is followed by the length and type of the first chunk, 4 bytes each, so
    // the width is at 16 and the height at 20.
    EXPECT_EQ(big_endian(image.data() + 16), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(big_endian(image.data() + 20), static_cast<std::uint32_t>(sizes[i]));

    DWORD ico_bytes, ico_offset;
    // Entries in the icon file take 16 bytes, with the image's length at 8 and its file offset at
    // 12. For the third image (i = 2) these are read at 46 and 50.
    std::memcpy(&ico_bytes, ico.data() + 6 + 16 * i + 8, 4);
    std::memcpy(&ico_offset, ico.data() + 6 + 16 * i + 12, 4);
    // Must stop the test on a mismatch, since the comparison below reads this many bytes from the
    // resource.
    ASSERT_EQ(image.size(), ico_bytes);
    EXPECT_EQ(std::memcmp(image.data(), ico.data() + ico_offset, ico_bytes), 0) << sizes[i];
  }
}

TEST_F(ProbeResources, ManifestOnlyAsksForCommonControlsSix) {
  const auto data = resource(RT_MANIFEST, 1);
  ASSERT_FALSE(data.empty());
  const std::string manifest(data.begin(), data.end());
  EXPECT_NE(manifest.find("manifestVersion=\"1.0\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("type=\"win32\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "supportedOS",
                             "<application", "<trustInfo"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
  // The first and the last match are the same position, so no second dependency is declared.
  EXPECT_EQ(manifest.find("<dependentAssembly"), manifest.rfind("<dependentAssembly"));
}

TEST(ProbeExecutable, IsGraphicalWithATwoMebibyteMainStack) {
  const std::vector<char> image = read_file(test::own_folder() / L"resource_probe.exe");
  ASSERT_GE(image.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image.data(), sizeof(dos));
  // The DOS header's e_lfanew says where the NT headers start, so the size is checked again before
  // they are copied.
  ASSERT_GE(image.size(), dos.e_lfanew + sizeof(IMAGE_NT_HEADERS64));
  IMAGE_NT_HEADERS64 headers;
  std::memcpy(&headers, image.data() + dos.e_lfanew, sizeof(headers));
  EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  // The system reserves the main thread's stack from this field.
  EXPECT_EQ(headers.OptionalHeader.SizeOfStackReserve, 2u * 1024 * 1024);
}

}  // namespace
}  // namespace clw
