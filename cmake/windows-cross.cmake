# Builds the Windows side (windows/: the backend without its web-view host, the resources, their
# tests) with MinGW-w64 as a project of its own in build/windows, and runs its tests under Wine
# from this project's CTest. PCRE2 and brotli come from Debian's sources that scripts/setup.sh
# fetches into .cache/debian-source.
option(CLIPWARDEN_WINDOWS_CROSS "Cross-build and test the Windows layer with MinGW-w64 and Wine" ON)
if(NOT CLIPWARDEN_WINDOWS_CROSS)
  return()
endif()

find_program(CLIPWARDEN_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
find_program(CLIPWARDEN_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(NOT CLIPWARDEN_MINGW_CXX OR NOT CLIPWARDEN_WINE64)
  set(missing_tools "MinGW-w64 (g++-mingw-w64-x86-64-posix) or Wine (wine64) is missing")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${missing_tools}: run scripts/setup.sh")
  endif()
  message(WARNING "${missing_tools}: the Windows layer is not built; run scripts/setup.sh")
  return()
endif()

include(ExternalProject)
set(windows_build_dir ${PROJECT_BINARY_DIR}/windows)
ExternalProject_Add(windows_layer
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/windows
  BINARY_DIR ${windows_build_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCLIPWARDEN_WERROR=${CLIPWARDEN_WERROR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
)

if(CLIPWARDEN_TESTS)
  add_test(NAME windows_layer COMMAND ${windows_build_dir}/run-tests.sh)
endif()
