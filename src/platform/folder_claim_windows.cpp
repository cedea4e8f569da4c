#include "platform/folder_claim.hpp"

#include <windows.h>

#include <utility>

namespace clw::platform {
namespace {

namespace fs = std::filesystem;

// Shares no delete access: while this handle is open the folder can be neither removed nor
// renamed. It asks for no delete access itself, so a child may still take the folder as its
// working folder (that open shares reading and writing only).
HANDLE open_held(const fs::path& path) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The claim proper: a file inside the folder, open and shared with no one, so that a second
// claim fails while the first lasts.
HANDLE open_claim_file(const fs::path& folder) {
  return CreateFileW((folder / L"clipwarden.claim").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_HIDDEN, nullptr);
}

std::error_code claim_error(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION) return std::make_error_code(std::errc::device_or_resource_busy);
  // A folder that is being removed refuses every new handle.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return std::error_code(static_cast<int>(error), std::system_category());
}

std::optional<BY_HANDLE_FILE_INFORMATION> identity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

struct FolderClaim::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the folder's
  HANDLE claim_file = INVALID_HANDLE_VALUE;
  fs::path path;

  void close() {
    if (claim_file != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(claim_file, INVALID_HANDLE_VALUE));
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
  }
  ~Impl() { close(); }
};

FolderClaim::FolderClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderClaim::FolderClaim(FolderClaim&&) noexcept = default;
FolderClaim& FolderClaim::operator=(FolderClaim&&) noexcept = default;
FolderClaim::~FolderClaim() = default;

std::optional<FolderClaim> FolderClaim::claim(const fs::path& path, std::error_code& ec) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->handle = open_held(path);
  if (impl->handle == INVALID_HANDLE_VALUE) {
    ec = claim_error(GetLastError());
    return std::nullopt;
  }
  impl->claim_file = open_claim_file(path);
  if (impl->claim_file == INVALID_HANDLE_VALUE) {
    ec = claim_error(GetLastError());
    return std::nullopt;
  }
  ec.clear();
  return FolderClaim(std::move(impl));
}

bool FolderClaim::is_at(const fs::path& path) const {
  HANDLE named = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const auto own = identity(impl_->handle), other = identity(named);
  CloseHandle(named);
  return own && other && same_file(*own, *other);
}

// The claim itself refuses the removal, so it ends first. A claimed folder cannot have been
// moved (Windows refuses to move a folder that holds an open handle), so it is where it was made.
void FolderClaim::remove_folder(const std::function<void(const fs::path&)>& remove_tree) && {
  const auto impl = std::move(impl_);
  const fs::path path = impl->path;
  impl->close();
  remove_tree(path);
}

}  // namespace clw::platform
