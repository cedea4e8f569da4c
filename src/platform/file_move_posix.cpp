#include "platform/file_move.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace clw::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A hard link fails when the name is taken; the source name is then dropped.
std::error_code link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  (void)::unlink(from.c_str());
  return {};
}

}  // namespace

std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const std::error_code renamed = last_error();
  if (renamed != std::errc::invalid_argument && renamed != std::errc::function_not_supported) return renamed;
  // File systems without an exclusive rename (some network and FUSE ones): a hard link is just as
  // exclusive; where there are no links either (FAT), a look before the rename is all there is.
  const std::error_code linked = link_then_unlink(from, to);
  if (linked != std::errc::operation_not_permitted && linked != std::errc::not_supported) return linked;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
  std::filesystem::rename(from, to, ec);
  return ec;
}

}  // namespace clw::platform
