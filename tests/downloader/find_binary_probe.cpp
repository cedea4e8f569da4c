// Runs find_binary from a chosen working folder and prints the result, so that tests can place
// a copy of this program in a folder tree and control the executable-folder candidates too.
// Usage: find_binary_probe <working folder> <tool name>
#include "downloader/sidecar_mgr.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3 || ::chdir(argv[1]) != 0) return 2;
  const auto found = clw::downloader::find_binary(argv[2]);
  std::printf("%s\n", found ? found->c_str() : "absent");
  return 0;
}
