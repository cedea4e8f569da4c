// Stands in for the system's `where` in the tool-search tests; built as where.exe beside the
// test program, which is the first place a bare "where" is looked for. It prints the text of
// CLW_FAKE_WHERE_OUTPUT, with "{args}" replaced by its arguments joined by "|", and ends with
// the code in CLW_FAKE_WHERE_EXIT (0 when unset). Without CLW_FAKE_WHERE_OUTPUT it behaves like
// `where` that found nothing.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "helper_program_text.hpp"

namespace {

using clw::test::narrow;

std::wstring environment(const wchar_t* name, bool& present) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  present = size > 0;
  if (!present) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

void write_to(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool has_output = false, has_exit = false;
  std::wstring output = environment(L"CLW_FAKE_WHERE_OUTPUT", has_output);
  const std::wstring exit_code = environment(L"CLW_FAKE_WHERE_EXIT", has_exit);
  if (!has_output) {
    write_to(STD_ERROR_HANDLE, "INFO: Could not find files for the given pattern(s).\r\n");
    return 1;
  }
  std::wstring args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? L"|" : L"") + std::wstring(argv[i]);
  for (std::size_t at; (at = output.find(L"{args}")) != std::wstring::npos;) {
    output.replace(at, 6, args);
  }
  write_to(STD_OUTPUT_HANDLE, narrow(output));
  return has_exit ? std::wcstol(exit_code.c_str(), nullptr, 10) : 0;
}
