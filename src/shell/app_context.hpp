// Everything the shell needs to run the application, built once at start-up from constant data:
// the configuration, the package information, the permissions of the page, the default window
// icon and the embedded files.
#pragma once

#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"
#include "shell/package_info.hpp"
#include "shell/permissions.hpp"
#include "shell/window_icon.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace clw::shell {

struct AppContext {
  AppConfig config;
  std::unique_ptr<AssetTable> assets;  // the source of embedded files
  WindowIcon default_window_icon;
  PackageInfo package_info;
  std::vector<PermissionManifest> permission_manifests;
  ResolvedAcl acl;
  std::shared_ptr<const CommandAuthority> authority;
  bool isolation = false;                   // no isolation frame between page and channel
  std::vector<std::string> plugin_scripts;  // none
};

}  // namespace clw::shell
