// Which file a finished download produced in its working folder, and its move into the vault:
// never a folder, a link or a file of another extension, and never over an entry of the vault.
#include "downloader/final_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clw::downloader::deliver_final_file;
using clw::downloader::Delivery;
using clw::downloader::produced_file;
using clw::test::names_in;
using clw::test::TempDir;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// Sets an entry's modification time without following a symbolic link.
void set_mtime(const fs::path& path, system_clock::time_point when) {
  // Splits the time into whole seconds and the rest in nanoseconds, the form timespec takes. The
  // cast cuts toward zero, so 5.25 s after the epoch gives 5 and 250000000, and the second part
  // stays below one full second, as utimensat requires.
  const auto since_epoch = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  const timespec times[2] = {{secs.count(), nanos.count()}, {secs.count(), nanos.count()}};
  // Without AT_SYMLINK_NOFOLLOW the call on a link would change the time of its target, or fail
  // where the target does not exist yet. ASSERT_EQ leaves only this helper; the test that called
  // it goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// One thing to create in a folder before a case runs. Every link points to a.mp4 in the same
// folder, whatever its own name is.
struct Entry {
  enum Kind { file, folder, link } kind;
  std::string name;
  std::chrono::seconds age;  // how long ago it was last written
};

void make_entries(const fs::path& folder, const std::vector<Entry>& entries) {
  // The clock is read once, so the ages of one case differ by exactly the seconds its table gives,
  // however long the creation takes.
  const auto now = system_clock::now();
  for (const Entry& entry : entries) {
    const fs::path path = folder / entry.name;
    if (entry.kind == Entry::file) clw::test::write_file(path, "x");
    if (entry.kind == Entry::folder) fs::create_directory(path);
    if (entry.kind == Entry::link) fs::create_symlink(folder / "a.mp4", path);
    // Set last, because creating or writing an entry gives it the current time.
    set_mtime(path, now - entry.age);
  }
}

TEST(FinalFile, TheAnnouncedFileElseTheNewestPlainFileOfTheFormatsExtension) {
  struct Case {
    const char* name;
    std::vector<Entry> working;
    std::string announced;  // "W/" stands for the working folder
    std::optional<std::string> produced;
  };
  // With ages of 9, 1 and 4 seconds the smallest age wins, hence new.mp4. In the case with the
  // link, b.mp4 is newer than a.mp4 and leads to a plain file, so it is passed over only if the
  // link itself is looked at. The last part of "W/.." names a parent folder, not a file, so the
  // search by extension takes over.
  const Case cases[] = {
      {"the announced file, even when a newer one is there",
       {{Entry::file, "Quest.mp4", 5s}, {Entry::file, "Other.mp4", 0s}}, "W/Quest.mp4", "Quest.mp4"},
      {"an announced name with the folder in another form", {{Entry::file, "Quest.mp3", 0s}},
       "C:\\elsewhere\\Quest.mp3", "Quest.mp3"},
      {"announced but gone (a merged stream): the newest of the extension",
       {{Entry::file, "old.mp4", 9s}, {Entry::file, "new.mp4", 1s}, {Entry::file, "mid.mp4", 4s}},
       "W/Quest.f137.mp4", "new.mp4"},
      {"nothing announced, only working files of other extensions",
       {{Entry::file, "Quest.jpg", 0s}, {Entry::file, "Quest.mp4.part", 0s}, {Entry::file, "Quest.f140.m4a", 0s}},
       "", std::nullopt},
      {"an announced folder or link is no file; a newer link is skipped too",
       {{Entry::folder, "Quest.mp4", 0s}, {Entry::file, "a.mp4", 8s}, {Entry::link, "b.mp4", 0s}},
       "W/Quest.mp4", "a.mp4"},
      {"an announced path without a name", {{Entry::file, "a.mp4", 0s}}, "W/..", "a.mp4"},
      {"an empty folder", {}, "W/Quest.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_entries(dir.path(), c.working);
    std::string announced = c.announced;
    // Replaces only the W and keeps the slash, so "W/Quest.mp4" becomes the full path of Quest.mp4
    // in this case's folder. The Windows-style path stays as it is.
    if (announced.starts_with("W/")) announced.replace(0, 1, dir.path().string());
    // The extension is passed without its dot and is mp4 in every case. Quest.mp3 is still
    // expected when announced: the extension limits only the search for a substitute.
    const auto produced = produced_file(announced, dir.path(), "mp4");
    // Compares full paths, so a name taken from a foreign folder has to come back placed in the
    // working folder.
    EXPECT_EQ(produced, c.produced ? std::optional(dir.path() / *c.produced) : std::nullopt);
  }
}

TEST(FinalFile, DeliveryTakesTheFirstFreeNameAndNeverReplacesAnything) {
  struct Case {
    const char* name;
    std::vector<Entry> vault_before;
    std::string produced;
    std::string delivered;  // its name in the vault
    std::vector<std::string> vault_after;
  };
  // In the case with three obstacles, Quest.mp4 is a folder, number 2 a link and number 3 a file,
  // so the download becomes number 4. The names expected afterwards stand in byte order, where a
  // space comes before a dot and capitals before small letters.
  const Case cases[] = {
      {"moved in beside the user's files", {{Entry::file, "Quest.mp4.notes", 60s}, {Entry::file, "Quest.txt", 60s}},
       "Quest.mp4", "Quest.mp4", {"Quest.mp4", "Quest.mp4.notes", "Quest.txt"}},
      {"a file of that name (another video, or this one in another quality) stays; the download is the second",
       {{Entry::file, "Quest.mp4", 3600s}}, "Quest.mp4", "Quest (2).mp4", {"Quest (2).mp4", "Quest.mp4"}},
      {"a folder, a link and a file in the way",
       {{Entry::folder, "Quest.mp4", 60s}, {Entry::link, "Quest (2).mp4", 60s}, {Entry::file, "Quest (3).mp4", 60s}},
       "Quest.mp4", "Quest (4).mp4", {"Quest (2).mp4", "Quest (3).mp4", "Quest (4).mp4", "Quest.mp4", "a.mp4"}},
      {"a name with dots keeps its extension", {{Entry::file, "v1.2 Quest.m4a", 60s}}, "v1.2 Quest.m4a",
       "v1.2 Quest (2).m4a", {"v1.2 Quest (2).m4a", "v1.2 Quest.m4a"}},
      {"a name that begins with a dot is made visible", {}, ".Quest.mp3", "\xEF\xBC\x8EQuest.mp3",
       {"\xEF\xBC\x8EQuest.mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir vault;
    make_entries(vault.path(), c.vault_before);
    // The links were made before their target existed. Writing a.mp4 now makes them lead to a real
    // file, which is why that name also appears in vault_after.
    if (std::ranges::any_of(c.vault_before, [](const Entry& e) { return e.kind == Entry::link; })) {
      clw::test::write_file(vault / "a.mp4", "link target");
    }
    for (const auto& entry : c.vault_before) {
      // Gives each file a text of its own, so that the last loop can tell an untouched file from
      // one that was overwritten or swapped with another.
      if (entry.kind == Entry::file) clw::test::write_file(vault / entry.name, "the user's " + entry.name);
    }
    // The working folder lies inside the vault, so the download starts on the same file system as
    // its destination.
    const fs::path working = vault / ".clipwarden-test";
    fs::create_directory(working);
    clw::test::write_file(working / c.produced, "the download");

    const Delivery delivery = deliver_final_file(working / c.produced, vault.path().string(), 255);
    // Stops the test here if nothing was delivered, since the next lines read through
    // delivery.file.
    ASSERT_TRUE(delivery.file.has_value()) << delivery.failure;
    EXPECT_EQ(delivery.file->path, (vault / c.delivered).string());
    EXPECT_EQ(delivery.file->name, c.delivered);
    EXPECT_EQ(clw::test::read_file(vault / c.delivered), "the download");
    // Has to go before the listing, or the working folder's own name would show up among the
    // vault's entries.
    fs::remove_all(working);
    EXPECT_EQ(names_in(vault.path()), c.vault_after);
    for (const auto& entry : c.vault_before) {
      if (entry.kind == Entry::file) {
        EXPECT_EQ(clw::test::read_file(vault / entry.name), "the user's " + entry.name);
      }
    }
  }
}

// The numbered names fit the vault's name limit: the title is cut, never the number or extension.
TEST(FinalFile, NumberedNamesFitTheNameLimit) {
  // The copy number 1 stands for the plain name; from 2 on, the number is added in brackets before
  // the extension. The limit counts bytes of the whole name, number and extension included.
  struct Case {
    const char* name;
    std::string produced;
    int copy;
    std::size_t longest;
    std::string expected;
  };
  const std::string long_stem(200, 'a');
  // The 200 letters plus ".mp4" make 204 bytes, exactly the limit. Adding " (12)" takes 5 more, so
  // the title is left with 204 - 5 - 4 = 195.
  const Case cases[] = {
      {"its own name, when it fits", "Quest.mp4", 1, 255, "Quest.mp4"},
      {"the second copy", "Quest.mp4", 2, 255, "Quest (2).mp4"},
      {"a name without an extension", "Quest", 3, 255, "Quest (3)"},
      {"a full name cut for its number", long_stem + ".mp4", 12, 204, std::string(195, 'a') + " (12).mp4"},
      // Three-byte characters are cut whole: 10 bytes of room hold three of them.
      {"cut at a character boundary", "\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2.mp4", 2, 18,
       "\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2 (2).mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clw::downloader::vault_file_name(c.produced, c.copy, c.longest), c.expected) << c.name;
  }
}

}  // namespace
