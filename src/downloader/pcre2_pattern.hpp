// A compiled PCRE2 pattern (8-bit, UTF, Unicode character classes, JIT when the library has it)
// searched anywhere in a UTF-8 text. One object serves one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace clw::downloader {

class Pcre2Pattern {
 public:
  // Throws std::logic_error when the pattern does not compile: patterns are program constants.
  explicit Pcre2Pattern(std::string_view pattern);
  Pcre2Pattern(Pcre2Pattern&&) noexcept;
  Pcre2Pattern& operator=(Pcre2Pattern&&) noexcept;
  ~Pcre2Pattern();

  // The groups of the first match (index 0 is the whole match; a group that took no part is
  // empty), or nothing when the pattern does not match. The subject must be valid UTF-8 and
  // the views point into it. A search that hits the engine's limits counts as no match.
  std::optional<std::vector<std::string_view>> search(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace clw::downloader
