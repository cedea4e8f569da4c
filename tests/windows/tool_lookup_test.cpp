/*
 * Checks how a tool name becomes a path on Windows: two text steps, the search through where.exe,
 * and the order in which find_binary tries its places. Tables of input and expected output drive
 * the text steps. The search tests steer a fake where.exe through environment variables, and the
 * order tests extend that fixture with a temporary working folder and files beside the test
 * program. Environment and working folder belong to the whole process, so the fixtures restore
 * them after each test.
 */
#include "platform/tool_lookup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "downloader/sidecar_mgr.hpp"
#include "platform/tool_lookup_windows.hpp"
#include "test_support.hpp"

namespace clw::platform {
namespace {

namespace fs = std::filesystem;

// The dot counts as part of the ending: "exe" lacks it and becomes "exe.exe", while ".exe" stays
// as it is.
TEST(ToolLookup, AppendsExeUnlessTheNameEndsInLowerCaseExe) {
  const std::pair<std::string, std::string> cases[] = {
      {"yt-dlp", "yt-dlp.exe"},
      {"ffmpeg.exe", "ffmpeg.exe"},
      {"tool.EXE", "tool.EXE.exe"},
      {"exe", "exe.exe"},
      {".exe", ".exe"},
      {"", ".exe"},
      {"a.ex", "a.ex.exe"},
  };
  for (const auto& [tool, file] : cases) EXPECT_EQ(executable_file_name(tool), file) << tool;
}

TEST(ToolLookup, TakesTheFirstLineOfWhereTrimmed) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\a\\yt-dlp.exe\r\nC:\\b\\yt-dlp.exe\r\n", "C:\\a\\yt-dlp.exe"},
      {"C:\\only\\ffmpeg.exe", "C:\\only\\ffmpeg.exe"},
      {"  C:\\sp ace\\x.exe \t\r\n", "C:\\sp ace\\x.exe"},
      {"\xE3\x80\x80"
       "C:\\x.exe\xC2\xA0\n",
       "C:\\x.exe"},                                     // Unicode white space too
      {"C:\\caf\xFF.exe\n", "C:\\caf\xEF\xBF\xBD.exe"},  // invalid bytes become U+FFFD
      {"\r\nC:\\b\\yt-dlp.exe\r\n", std::nullopt},       // a blank first line ends the search
      {" \t \nC:\\b\\yt-dlp.exe\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
  };
  for (const auto& [output, path] : cases)
    EXPECT_EQ(windows::where_first_path(output), path) << output;
}

// The fake where.exe beside the test program prints what the environment tells it.
class WhereStep : public ::testing::Test {
 protected:
  // The fake puts the arguments it received in place of {args}, so the expected path also shows
  // which name was passed on.
  void where_prints(const std::wstring& output, const std::wstring& exit_code = L"0") {
    SetEnvironmentVariableW(L"CLW_FAKE_WHERE_OUTPUT", output.c_str());
    SetEnvironmentVariableW(L"CLW_FAKE_WHERE_EXIT", exit_code.c_str());
  }
  // A null value removes a variable altogether, so no test inherits the output or exit code of the
  // one before.
  void TearDown() override {
    SetEnvironmentVariableW(L"CLW_FAKE_WHERE_OUTPUT", nullptr);
    SetEnvironmentVariableW(L"CLW_FAKE_WHERE_EXIT", nullptr);
  }
};

TEST_F(WhereStep, ReturnsTheFirstPathWithoutCheckingThatItExists) {
  where_prints(L"C:\\nowhere\\{args}\r\nC:\\second\\{args}\r\n");
  EXPECT_EQ(search_path_lookup("clw-probe.exe"), fs::path(L"C:\\nowhere\\clw-probe.exe"));
}

TEST_F(WhereStep, PassesTheFileNameAsItsOneArgument) {
  // The brackets mark both ends of the argument text: a stray quote or a second argument would
  // show up between them.
  where_prints(L"[{args}]");
  EXPECT_EQ(search_path_lookup("name with space.exe"), fs::path(L"[name with space.exe]"));
}

TEST_F(WhereStep, FindsNothingOnAFailedExitOrABlankFirstLine) {
  // The output holds a usable path, so only the exit code can make this lookup come back empty.
  where_prints(L"C:\\found\\{args}\r\n", L"1");
  EXPECT_EQ(search_path_lookup("clw-probe.exe"), std::nullopt);
  where_prints(L"\r\nC:\\found\\{args}\r\n");
  EXPECT_EQ(search_path_lookup("clw-probe.exe"), std::nullopt);
  TearDown();  // where's own "not found": exit code 1, a message on standard error
  EXPECT_EQ(search_path_lookup("clw-probe.exe"), std::nullopt);
}

TEST_F(WhereStep, KeepsCharactersBeyondAscii) {
  where_prints(L"C:\\Vid\u00e9os\\\u65e5\\{args}\r\n");
  EXPECT_EQ(search_path_lookup("yt-dlp.exe"), fs::path(L"C:\\Vid\u00e9os\\\u65e5\\yt-dlp.exe"));
}

// find_binary's six places, seen from a working folder W (a temporary folder) and from the
// folder E of the test program; each test uses a tool name of its own.
class CandidateOrder : public WhereStep {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(working() / L"bin");
    fs::current_path(working());
  }
  void TearDown() override {
    // The working folder is left first because Windows does not remove a folder that is a
    // process's current one, and root_ is destroyed after this.
    fs::current_path(previous_);
    for (const fs::path& file : beside_test_program_) fs::remove(file);
    WhereStep::TearDown();
  }
  // One level below the temporary root, so that the parent's bin also lies inside that root.
  fs::path working() const { return root_.path() / L"work"; }
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream{file};
  }
  void touch_beside_test_program(const std::wstring& file_name) {
    // Noted before it is created, so TearDown removes it even if touch throws midway; removing a
    // missing file is no error.
    beside_test_program_.push_back(test::own_folder() / file_name);
    touch(beside_test_program_.back());
  }

 private:
  test::TempFolder root_{L"clw-find-binary"};
  fs::path previous_;
  std::vector<fs::path> beside_test_program_;
};

TEST_F(CandidateOrder, WorkingFolderBinComesFirst) {
  touch(working() / L"bin" / L"clw-order-a.exe");
  touch(working() / L"clw-order-a.exe");
  touch_beside_test_program(L"clw-order-a.exe");
  // All three files exist at once, so the result depends on the order alone.
  EXPECT_EQ(downloader::find_binary("clw-order-a"), working() / L"bin" / L"clw-order-a.exe");
}

TEST_F(CandidateOrder, AFolderOfThatNameIsSkipped) {
  fs::create_directories(working() / L"bin" / L"clw-order-b.exe");
  touch(working() / L"clw-order-b.exe");
  EXPECT_EQ(downloader::find_binary("clw-order-b"), working() / L"clw-order-b.exe");
}

TEST_F(CandidateOrder, TheParentsBinKeepsItsDotDot) {
  touch(working() / L".." / L"bin" / L"clw-order-c.exe");
  // Compares the raw text, since path equality would let a different separator pass.
  EXPECT_EQ(downloader::find_binary("clw-order-c").value().native(),
            (working() / L".." / L"bin" / L"clw-order-c.exe").native());
}

TEST_F(CandidateOrder, ThenTheExecutablesFolderThenWhere) {
  touch_beside_test_program(L"clw-order-d.exe");
  EXPECT_EQ(downloader::find_binary("clw-order-d"), test::own_folder() / L"clw-order-d.exe");

  where_prints(L"C:\\from-where\\{args}\r\n");
  EXPECT_EQ(downloader::find_binary("clw-order-e"), fs::path(L"C:\\from-where\\clw-order-e.exe"));
  // Only the base version is called: it unsets the variables but keeps the working folder, so the
  // last lookup runs through the same places.
  WhereStep::TearDown();
  EXPECT_EQ(downloader::find_binary("clw-order-e"), std::nullopt);
}

}  // namespace
}  // namespace clw::platform
