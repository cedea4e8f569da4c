#include "downloader/final_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clw::downloader::FinalFile;
using clw::downloader::settle_final_file;
using clw::test::TempDir;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// Sets an entry's modification time without following a symbolic link.
void set_mtime(const fs::path& path, system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  const timespec times[2] = {{secs.count(), nanos.count()}, {secs.count(), nanos.count()}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Entry {
  enum Kind { file, folder, link } kind;
  std::string name;
  std::chrono::nanoseconds before_start;  // how long before the start it was last written
};

struct ScanCase {
  const char* name;
  std::vector<Entry> entries;
  std::optional<std::string> chosen;  // name of the expected file, or none
};

TEST(FinalFile, NewestPlainFileWrittenSinceTenSecondsBeforeStart) {
  const auto start = system_clock::now();
  const ScanCase cases[] = {
      {"9 seconds before qualifies", {{Entry::file, "a.mp4", 9s}}, "a.mp4"},
      {"exactly 10 seconds before qualifies", {{Entry::file, "a.mp4", 10s}}, "a.mp4"},
      {"11 seconds before does not", {{Entry::file, "a.mp4", 11s}}, std::nullopt},
      {"a hair over 10 seconds does not", {{Entry::file, "a.mp4", 10s + 1ms}}, std::nullopt},
      {"newest wins",
       {{Entry::file, "old.mp4", 5s}, {Entry::file, "new.mp4", -2s}, {Entry::file, "mid.mp4", 1s}},
       "new.mp4"},
      {"folders and links are never chosen",
       {{Entry::file, "clip.mp4", 8s}, {Entry::folder, "newer-folder", -5s},
        {Entry::link, "newer-link", -5s}},
       "clip.mp4"},
      {"only folders and links", {{Entry::folder, "d", 0s}, {Entry::link, "l", 0s}}, std::nullopt},
      {"empty folder", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const Entry& entry : c.entries) {
      const fs::path path = dir / entry.name;
      if (entry.kind == Entry::file) clw::test::write_file(path, "x");
      if (entry.kind == Entry::folder) fs::create_directory(path);
      if (entry.kind == Entry::link) fs::create_symlink(dir / "missing-target", path);
      set_mtime(path, start - entry.before_start);
    }
    const FinalFile found = settle_final_file("", dir.path().string(), start);
    if (c.chosen) {
      EXPECT_EQ(found.path, (dir / *c.chosen).string());
      EXPECT_EQ(found.name, *c.chosen);
    } else {
      EXPECT_EQ(found.path, std::nullopt);
      EXPECT_EQ(found.name, std::nullopt);
    }
  }
}

TEST(FinalFile, EqualTimesKeepTheFirstListed) {
  const auto start = system_clock::now();
  TempDir dir;
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4", "four.mp4"}) {
    clw::test::write_file(dir / name, "x");
    set_mtime(dir / name, start - 1s);
  }
  const auto first_listed = fs::directory_iterator(dir.path())->path().filename().string();
  EXPECT_EQ(settle_final_file("", dir.path().string(), start).name, first_listed);
}

TEST(FinalFile, TrackedPathWinsWhenSomethingIsThere) {
  const auto start = system_clock::now();
  TempDir dir;
  clw::test::write_file(dir / "tracked.mp4", "x");
  set_mtime(dir / "tracked.mp4", start - 1h);
  clw::test::write_file(dir / "newer.mp4", "x");
  fs::create_directory(dir / "tracked-folder");

  const std::string tracked = (dir / "tracked.mp4").string();
  EXPECT_EQ(settle_final_file(tracked, dir.path().string(), start).path, tracked);
  EXPECT_EQ(settle_final_file(tracked, dir.path().string(), start).name, std::nullopt);
  const std::string folder = (dir / "tracked-folder").string();
  EXPECT_EQ(settle_final_file(folder, dir.path().string(), start).path, folder);

  // A tracked path that is gone (an intermediate file removed after merging) falls back.
  const FinalFile fallback = settle_final_file((dir / "gone.f0.mp4").string(),
                                               dir.path().string(), start);
  EXPECT_EQ(fallback.path, (dir / "newer.mp4").string());
  EXPECT_EQ(fallback.name, "newer.mp4");
}

TEST(FinalFile, UnlistableFolderAndUndecodableNames) {
  const auto start = system_clock::now();
  TempDir dir;
  EXPECT_EQ(settle_final_file("", (dir / "missing").string(), start).path, std::nullopt);

  clw::test::write_file(dir / "bad\xFFname.mp3", "x");
  const FinalFile found = settle_final_file("", dir.path().string(), start);
  EXPECT_EQ(found.name, "bad\xEF\xBF\xBDname.mp3");
  EXPECT_EQ(found.path, dir.path().string() + "/bad\xEF\xBF\xBDname.mp3");
}

}  // namespace
