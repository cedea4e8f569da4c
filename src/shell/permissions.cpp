/*
 * Decides whether a command may run for a window. The constructor groups the resolved entries by
 * command name; the check then looks up that exact name, and a denial matching the window and
 * context beats any grant. Only window labels are globbed.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace clw::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and retries. With "a*bc" on "abbc", 'c' fails at
      // the second 'b', so resume goes from 1 to 2 and "bc" then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

CommandAuthority::CommandAuthority(const ResolvedAcl& acl) {
  for (const auto& entry : acl.allowed) allowed_[entry.command].push_back(entry);
  for (const auto& entry : acl.denied) denied_[entry.command].push_back(entry);
}

static bool any_grant(const std::vector<AllowedCommand>& grants, std::string_view label, ExecutionContext context) {
  return std::any_of(grants.begin(), grants.end(), [&](const AllowedCommand& grant) {
    return grant.context == context && glob_match(grant.window_pattern, label);
  });
}

bool CommandAuthority::allows(std::string_view command, std::string_view window_label,
                              ExecutionContext context) const {
  const std::string key(command);
  if (auto denied = denied_.find(key); denied != denied_.end() && any_grant(denied->second, window_label, context))
    return false;
  auto allowed = allowed_.find(key);
  // A command without an entry is refused, as is one granted only for another window or context.
  return allowed != allowed_.end() && any_grant(allowed->second, window_label, context);
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace clw::shell
