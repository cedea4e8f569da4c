// Opening files and folders, showing a file in the file manager, checking which files exist.
#include "lib/commands.hpp"
#include "lib/not_built_yet.hpp"

namespace clw::lib {

CommandResult open_file_path(const std::string&) { return not_built_yet("open_file_path"); }

CommandResult open_folder_path(const std::string&) { return not_built_yet("open_folder_path"); }

CommandResult locate_file_path(const std::string&) { return not_built_yet("locate_file_path"); }

CommandResult check_files_exist(const std::vector<std::string>&) { return not_built_yet("check_files_exist"); }

}  // namespace clw::lib
