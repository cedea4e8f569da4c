// The page's local storage (its settings and quest log) kept safe from the web engine. WebKit keeps
// it in an SQLite database in the data folder and, when a page's storage closes, deletes that
// database if it holds no items. Its test for "no items" counts a database that it cannot open as
// empty, and on a file system with no room left it cannot open it (SQLite cannot grow the
// database's shared-memory file), so a start on a full data disk deleted everything the page had
// stored. The program therefore keeps a second name for each storage database (a hard link, which
// costs no room) that brings the database back when the engine's own name is gone (the page never
// removes a key, so it never wants an empty database), and does not let the engine open its
// storage on a data folder that cannot take a write.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace clw::shell {

// Brings back each storage database of `data_folder` whose file is gone or empty from the name
// kept for it, then keeps a name for each database, so that the engine cannot take it away.
// Touches nothing it cannot (a read-only folder).
void keep_local_storage(const std::filesystem::path& data_folder);

// Whether `data_folder` can take the writes of the engine's storage: writable, with some hundreds
// of kilobytes and a few files to spare. A folder that does not exist yet holds nothing to lose.
bool has_room_for_storage(const std::filesystem::path& data_folder);

// The web engine's data manager: with its data in `data_folder` and its cache in `cache_folder`,
// or, where the data folder cannot take a write, in memory only for this run.
WebKitWebsiteDataManager* make_website_data_manager(const std::string& data_folder, const std::string& cache_folder);

}  // namespace clw::shell
