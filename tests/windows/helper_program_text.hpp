// UTF-16 to UTF-8 for the small helper programs of the tests, which are linked statically
// without the platform library so that a test can copy them anywhere.
#pragma once

#include <windows.h>

#include <string>

namespace clw::test {

inline std::string narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace clw::test
