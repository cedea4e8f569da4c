// The application's build-time data, generated from this folder's files and the front end's build.
#pragma once

#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"

#include <vector>

namespace clw::app {

shell::AppConfig make_app_config();
std::vector<shell::PermissionManifest> make_permission_manifests();
shell::ResolvedAcl make_resolved_acl();
// References constant data only: nothing is allocated or decompressed.
shell::AssetTable make_asset_table();

}  // namespace clw::app
