#include "shell/storage_safeguard.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using clw::shell::has_room_for_storage;
using clw::shell::keep_local_storage;
using clw::test::read_file;
using clw::test::TempDir;
using clw::test::write_file;

// What the engine may do to a page's storage database while the program runs.
struct EngineStep {
  const char* name;
  void (*act)(const fs::path& database);
  std::string found_next;  // what the database holds at the next start
};

void remove_database(const fs::path& database) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(database) += suffix);
}

const EngineStep kSteps[] = {
    {"deletes it, as it does when it cannot open it at close", remove_database, "stored"},
    {"deletes it and leaves an empty one in its place",
     [](const fs::path& database) {
       fs::remove(database);
       write_file(database, "");
     },
     "stored"},
    {"deletes it but leaves its log behind",
     [](const fs::path& database) {
       fs::remove(database);
       write_file(fs::path(database) += "-wal", "a log of some other database");
     },
     "stored"},
    {"writes to it", [](const fs::path& database) { write_file(database, "stored, then more"); }, "stored, then more"},
    {"makes a new one in its place",
     [](const fs::path& database) {
       fs::remove(database);
       write_file(database, "made anew");
     },
     "made anew"},
};

// Whatever the engine did to the database in one run, the next start finds what the page stored
// last, and still finds it after the engine deleted the database once more.
TEST(StorageSafeguard, TheNextStartFindsWhatThePageStoredLast) {
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    TempDir data;
    const fs::path database = data / "localstorage/clipwarden_localhost_0.localstorage";
    write_file(database, "stored");

    keep_local_storage(data.path());
    step.act(database);
    keep_local_storage(data.path());
    EXPECT_EQ(read_file(database), step.found_next);
    EXPECT_FALSE(fs::exists(fs::path(database) += "-wal"));

    remove_database(database);
    keep_local_storage(data.path());
    EXPECT_EQ(read_file(database), step.found_next);
  }
}

TEST(StorageSafeguard, KeepsNothingWhereNothingIsStored) {
  TempDir data;
  write_file(data / "localstorage/notes.txt", "not a database");
  write_file(data / "localstorage/empty.localstorage", "");
  keep_local_storage(data.path());
  keep_local_storage(data / "not made yet");
  EXPECT_FALSE(fs::exists(data / "localstorage-kept"));
  EXPECT_FALSE(fs::exists(data / "not made yet"));
}

TEST(StorageSafeguard, AFolderThatTakesWritesHasRoom) {
  TempDir data;
  EXPECT_TRUE(has_room_for_storage(data.path()));
  EXPECT_TRUE(has_room_for_storage(data / "not made yet"));
}

}  // namespace
