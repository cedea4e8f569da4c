/*
 * Owns one compiled PCRE2 pattern with its match buffer and returns the groups of a match as views
 * into the subject. The constructor does the costly work once: compiling, trying JIT and sizing
 * the buffer for the pattern's groups. Each search then writes into that same buffer although it
 * is const, which is why two threads must not search one object at once.
 */
#include "downloader/pcre2_pattern.hpp"

// This must be defined before pcre2.h is included; it maps the unsuffixed PCRE2 names to the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>

namespace clw::downloader {

struct Pcre2Pattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* match_data = nullptr;

  // Both free functions accept null, so a half-filled Impl is released properly when the
  // constructor throws after creating it.
  ~Impl() {
    pcre2_match_data_free(match_data);
    pcre2_code_free(code);
  }
};

namespace {

std::string pcre2_error_text(int error_code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(error_code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Pcre2Pattern::Pcre2Pattern(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // "." stops only at a line feed, whatever newline convention the library was built with.
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, context);
  // The context matters only while compiling, and is freed before the result is tested so that the
  // throw below does not leak it.
  pcre2_compile_context_free(context);
  if (!impl_->code) {
    throw std::logic_error("pattern does not compile at offset " + std::to_string(error_offset) +
                           ": " + pcre2_error_text(error_code));
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
  impl_->match_data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!impl_->match_data) throw std::bad_alloc();
}

// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it. A moved-from object holds no Impl and must not be searched.
Pcre2Pattern::Pcre2Pattern(Pcre2Pattern&&) noexcept = default;
Pcre2Pattern& Pcre2Pattern::operator=(Pcre2Pattern&&) noexcept = default;
Pcre2Pattern::~Pcre2Pattern() = default;

std::optional<std::vector<std::string_view>> Pcre2Pattern::search(std::string_view subject) const {
  // The caller has checked the text; skipping the engine's own UTF check keeps long lines cheap.
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, PCRE2_NO_UTF_CHECK, impl_->match_data, nullptr);
  // Negative codes cover both no match and errors. Zero would mean too few pairs, which a buffer
  // made from the pattern rules out.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(impl_->match_data);
  // This counts the pattern's groups, not those that matched: "(a)|(b)" on "a" gives three
  // entries, "a", "a" and an empty one, so callers can index any group.
  const uint32_t pairs = pcre2_get_ovector_count(impl_->match_data);
  std::vector<std::string_view> groups(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    const PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
    // A \K inside a lookahead can put the start of a match after its end; such a pair is left
    // empty, as the subtraction would wrap around.
    if (begin != PCRE2_UNSET && end >= begin) groups[i] = subject.substr(begin, end - begin);
  }
  return groups;
}

}  // namespace clw::downloader
