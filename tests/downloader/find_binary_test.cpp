/*
 * Checks where find_binary looks for a tool, in what order, and which kinds of entry it accepts,
 * using places built in temporary folders. The order over all places is tested through a probe
 * program started from a copy in such a tree, because a running test cannot choose its own
 * executable's folder. The other tests call find_binary directly, after changing the working
 * folder and PATH. Both belong to the whole process, so these tests must not run side by side in
 * threads of one process.
 */
#include "downloader/sidecar_mgr.hpp"
#include "platform/tool_run.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clw::downloader::find_binary;
using clw::test::ScopedEnv;
using clw::test::ScopedWorkingDir;
using clw::test::TempDir;
using clw::test::write_file;
using clw::test::write_script;

// A tool name that exists nowhere else, so that only the places a test creates can match.
std::string unique_tool_name() {
  // The process id keeps test programs running at the same time apart. Within one process each
  // call gives the same name.
  return "clw-fake-tool-" + std::to_string(::getpid());
}

// Callers rely on missing parent folders being made here: the bin folders, for one, are not
// created beforehand. The script's content does not matter, as no test runs it.
void place_tool(const fs::path& path) {
  write_script(path, "exit 0");
}

// The probe program, copied into a temporary tree, runs find_binary with that tree as the
// executable's folder; the working folder and PATH are chosen by the test.
class FindBinaryOrder : public ::testing::Test {
 protected:
  // The working and executable folders sit one level down in separate branches, so their "../bin"
  // places are w/bin and e/bin; side by side they would share one. The root is made canonical
  // because the probe's answer is compared as text, and the system reports a working folder with
  // links resolved.
  FindBinaryOrder()
      : root_(fs::canonical(dir_.path())),
        work_(root_ / "w" / "work"),
        app_(root_ / "e" / "app"),
        path_dir_(root_ / "path"),
        path_env_("PATH", path_dir_.c_str()) {
    fs::create_directories(work_);
    fs::create_directories(app_);
    // A real copy rather than a link, so that the program's own path lies inside this tree.
    fs::copy_file(FIND_BINARY_PROBE, app_ / "probe");
  }

  // Returns the path the probe printed, or "absent", without the line end. It uses EXPECT_TRUE and
  // an explicit return because ASSERT_TRUE cannot be used in a function that returns a value.
  std::string probe(const std::string& tool) {
    auto run = clw::platform::run_tool(app_ / "probe", {work_.string(), tool});
    EXPECT_TRUE(run.has_value());
    if (!run) return "";
    EXPECT_EQ(run->exit_code, 0) << run->err;
    return run->out.substr(0, run->out.size() - 1);
  }

  TempDir dir_;
  // The order of the members matters: they are initialised from top to bottom, and each one uses
  // those above it. They are destroyed in reverse, so path_env_ goes before the tree is deleted.
  fs::path root_, work_, app_, path_dir_;
  ScopedEnv path_env_;
};

TEST_F(FindBinaryOrder, WorkingFolderPlacesThenExecutableFolderPlacesThenSearchPath) {
  const std::string tool = "yt-dlp";
  // In the order they are tried; ".." stays in the returned path.
  const std::vector<std::string> places = {
      work_.string() + "/bin/yt-dlp", work_.string() + "/yt-dlp",
      work_.string() + "/../bin/yt-dlp", app_.string() + "/bin/yt-dlp",
      app_.string() + "/yt-dlp", app_.string() + "/../bin/yt-dlp",
      path_dir_.string() + "/yt-dlp",
  };
  for (const auto& place : places) place_tool(place);

  // All seven places are filled at first. Each round expects the foremost one left and removes it,
  // so the next round must fall through to the following place.
  for (const auto& place : places) {
    EXPECT_EQ(probe(tool), place);
    fs::remove(place);
  }
  EXPECT_EQ(probe(tool), "absent");
}

TEST_F(FindBinaryOrder, WorkingFolderIsTheExecutableFolder) {
  place_tool(app_ / ".." / "bin" / "ffmpeg");
  // Calls the program directly because probe() always passes work_. The output therefore still has
  // its line end.
  auto run = clw::platform::run_tool(app_ / "probe", {app_.string(), "ffmpeg"});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, app_.string() + "/../bin/ffmpeg\n");
}

// The fixed places need only a file (links followed); the kind of entry decides, not its mode.
TEST(FindBinary, AFileIsNeededAtAFixedPlace) {
  const std::string tool = unique_tool_name();
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& work, const std::string& tool);
    // The X stands for the tool name, which is known only at run time.
    std::string expected;  // relative to the working folder
  };
  const Case cases[] = {
      {"folder named like the tool is skipped",
       [](const fs::path& w, const std::string& t) {
         fs::create_directories(w / "bin" / t);
         place_tool(w / t);
       },
       "X"},
      {"file without execute permission counts",
       [](const fs::path& w, const std::string& t) { write_file(w / "bin" / t, "data"); },
       "bin/X"},
      {"link to a file counts and is returned unresolved",
       [](const fs::path& w, const std::string& t) {
         place_tool(w / "real");
         fs::create_directories(w / "bin");
         // The target of a link is read from the link's own folder, so "../real" inside bin means
         // the file real in the working folder.
         fs::create_symlink("../real", w / "bin" / t);
       },
       "bin/X"},
      {"dangling link and link to a folder are skipped",
       [](const fs::path& w, const std::string& t) {
         fs::create_directories(w / "bin");
         fs::create_symlink("missing", w / "bin" / t);
         fs::create_directories(w / "folder");
         fs::create_symlink("folder", w / t);
         place_tool(w / ".." / "bin" / t);
       },
       "../bin/X"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // One level below the temporary folder, so that "../bin" still falls inside it and is deleted
    // with it.
    const fs::path work = fs::canonical(dir.path()) / "work";
    fs::create_directories(work);
    c.arrange(work, tool);
    ScopedWorkingDir in_work(work);
    ScopedEnv no_path("PATH", "");
    std::string expected = c.expected;
    expected.replace(expected.find('X'), 1, tool);
    // Paths are compared part by part without resolving them, so a result with ".." or a link
    // replaced by its target would not match.
    EXPECT_EQ(find_binary(tool), std::optional<fs::path>(work / expected)) << c.what;
  }
}

TEST(FindBinary, SearchPathGivesTheFirstExecutableRegularFile) {
  const std::string tool = unique_tool_name();
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "folder" / tool);
  write_file(root / "not-executable" / tool, "#!/bin/sh\n");
  place_tool(root / "first" / tool);
  place_tool(root / "second" / tool);
  fs::create_directories(root / "empty");
  // Puts everything that must be passed over before the match: empty elements, a missing folder, a
  // folder with the tool's name and a file without execute permission. Both first and second hold
  // a usable tool, so the order decides.
  const std::string search_path = ":" + (root / "missing").string() + ":" +
                                  (root / "folder").string() + "::" +
                                  (root / "not-executable").string() + ":" +
                                  (root / "first").string() + ":" + (root / "second").string();
  // An empty element of PATH traditionally means the working folder, so the test runs in one that
  // holds no tool.
  ScopedWorkingDir in_empty(root / "empty");

  {
    ScopedEnv path("PATH", search_path.c_str());
    EXPECT_EQ(find_binary(tool), std::optional<fs::path>(root / "first" / tool));
  }
  {
    ScopedEnv path("PATH", (root / "not-executable").c_str());
    EXPECT_EQ(find_binary(tool), std::nullopt);
  }
  {
    ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(find_binary(tool), std::nullopt);
  }
}

// Every call searches afresh: a tool placed or removed while the program runs is seen at once.
TEST(FindBinary, RepeatedSearchSeesToolsAddedAndRemoved) {
  const std::string tool = unique_tool_name();
  TempDir dir;
  const fs::path work = fs::canonical(dir.path()) / "work";
  const fs::path on_path = fs::canonical(dir.path()) / "on-path";
  fs::create_directories(work);
  fs::create_directories(on_path);
  ScopedWorkingDir in_work(work);
  ScopedEnv path("PATH", on_path.c_str());

  EXPECT_EQ(find_binary(tool), std::nullopt);
  place_tool(on_path / tool);
  EXPECT_EQ(find_binary(tool), std::optional<fs::path>(on_path / tool));
  // The tool on PATH is still there, but the working folder's bin is tried earlier, so the answer
  // changes.
  place_tool(work / "bin" / tool);
  EXPECT_EQ(find_binary(tool), std::optional<fs::path>(work / "bin" / tool));
  fs::remove(work / "bin" / tool);
  fs::remove(on_path / tool);
  EXPECT_EQ(find_binary(tool), std::nullopt);
}

}  // namespace
