// The build-time configuration record: the product, the one window, the page's security and the
// packaging settings. Generated from the configuration file in app/ at build time; nothing of it
// is read at run time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace clw::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the embedded front end
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool center = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: the shell adds no content-security policy
  bool freeze_prototype = false;
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> icons;  // relative to the configuration folder
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_bridge = false;  // the page brings its own bridge modules
  std::string frontend_dist;        // relative to the configuration folder
  BundleConfig bundle;
};

}  // namespace clw::shell
