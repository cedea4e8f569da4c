// Text conversion between the program's UTF-8 and the UTF-16 of the Windows interfaces.
#pragma once

#include <string>
#include <string_view>

namespace clw::platform::windows {

// UTF-8 to UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace clw::platform::windows
