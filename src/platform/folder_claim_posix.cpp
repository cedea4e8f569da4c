#include "platform/folder_claim.hpp"

#include "platform/posix_spawn_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace clw::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

struct FolderClaim::Impl {
  posix::UniqueFd folder;

  // Where the folder is now, as the system tracks it through moves; none once it was removed.
  std::optional<fs::path> current_path() const {
    struct stat own {};
    if (::fstat(folder.get(), &own) != 0 || own.st_nlink == 0) return std::nullopt;
    std::error_code ec;
    fs::path where = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.get()), ec);
    if (ec) return std::nullopt;
    return where;
  }

  bool is_at(const fs::path& path) const {
    struct stat own {}, named {};
    return ::fstat(folder.get(), &own) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(own, named);
  }
};

FolderClaim::FolderClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderClaim::FolderClaim(FolderClaim&&) noexcept = default;
FolderClaim& FolderClaim::operator=(FolderClaim&&) noexcept = default;
FolderClaim::~FolderClaim() = default;

std::optional<FolderClaim> FolderClaim::claim(const fs::path& path, std::error_code& ec) {
  auto impl = std::make_unique<Impl>();
  impl->folder.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!impl->folder.valid()) {
    ec = last_error();
    return std::nullopt;
  }
  if (::flock(impl->folder.get(), LOCK_EX | LOCK_NB) != 0) {
    ec = errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy) : last_error();
    return std::nullopt;
  }
  // Whoever held the claim before us may have removed the folder meanwhile.
  if (!impl->is_at(path)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  ec.clear();
  return FolderClaim(std::move(impl));
}

bool FolderClaim::is_at(const fs::path& path) const {
  return impl_->is_at(path);
}

// Removed while the claim holds: a download that is making its folder at this moment either
// finds the claim taken or, once it has its own, that the folder is gone; it never keeps one
// that is being removed.
void FolderClaim::remove_folder(const std::function<void(const fs::path&)>& remove_tree) && {
  const auto impl = std::move(impl_);
  if (const auto where = impl->current_path(); where && impl->is_at(*where)) remove_tree(*where);
}

}  // namespace clw::platform
