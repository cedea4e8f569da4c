// The shell's permission model: the definitions of its built-in commands' permissions, the
// allow-list resolved from the application's capability at build time, and the run-time check.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace clw::shell {

struct Permission {
  std::string identifier;              // allow-listen, deny-set-title, ...
  std::vector<std::string> allow;      // commands it allows
  std::vector<std::string> deny;       // commands it denies
};

struct PermissionManifest {
  std::string name;                     // core:event, log, ...
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // the permissions (or sets) of `<name>:default`
};

enum class ExecutionContext { local, remote };

struct AllowedCommand {
  std::string command;  // full name: plugin:<module>|<command>
  ExecutionContext context = ExecutionContext::local;
  std::string window_pattern;  // a glob over the calling window's label
};

struct ResolvedAcl {
  std::vector<AllowedCommand> allowed;
  std::vector<AllowedCommand> denied;
  bool app_commands_have_permissions = false;
};

// Answers whether a built-in command may run for a caller, from the resolved list.
class CommandAuthority {
 public:
  explicit CommandAuthority(const ResolvedAcl& acl);
  bool allows(std::string_view command, std::string_view window_label, ExecutionContext context) const;

 private:
  std::unordered_map<std::string, std::vector<AllowedCommand>> allowed_;
  std::unordered_map<std::string, std::vector<AllowedCommand>> denied_;
};

// Glob match with '*' (any run of characters) and '?' (one character).
bool glob_match(std::string_view pattern, std::string_view text);

// The page's error text for a refused built-in command.
std::string not_allowed_text(std::string_view command);

}  // namespace clw::shell
