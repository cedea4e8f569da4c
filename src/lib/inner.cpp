/*
 * Gathers the context member by member from the app data and package identity functions, then
 * returns it by value.
 */
#include "lib/inner.hpp"

#include "app/app_data.hpp"
#include "lib/package_identity.hpp"

namespace clw::lib {

shell::AppContext inner(shell::AssetTable assets) {
  shell::AppContext context;
  context.config = app::make_app_config();
  context.package_info = package_info();
  context.permission_manifests = app::make_permission_manifests();
  context.acl = app::make_resolved_acl();
  // Built from context.acl, so it must follow that assignment; earlier it would get a
  // default-constructed value.
  context.authority = std::make_shared<const shell::CommandAuthority>(context.acl);
  context.default_window_icon = default_window_icon();
  context.assets = std::make_unique<shell::AssetTable>(assets);
  return context;
}

}  // namespace clw::lib
