# Builds the Windows side (windows/: the backend without its web-view host, the resources, their
# tests) with MinGW-w64 as a project of its own in build/windows, and runs its tests under Wine
# from this project's CTest. PCRE2 and brotli are built from Debian's sources, which
# scripts/setup.sh fetches into the cache folder.
#   CLIPWARDEN_WINDOWS_CROSS=AUTO  build it when the tools and the sources are there, else say
#                                  in one line what is missing (the program needs none of it)
#   ON                             required: missing tools or sources fail the configuration
#                                  (scripts/test.sh, so that CI never leaves it out)
#   OFF                            left out (scripts/start.sh)
set(CLIPWARDEN_WINDOWS_CROSS AUTO CACHE STRING "Cross-build and test the Windows layer with MinGW-w64 and Wine: AUTO, ON or OFF")
set_property(CACHE CLIPWARDEN_WINDOWS_CROSS PROPERTY STRINGS AUTO ON OFF)
set(CLIPWARDEN_DEBIAN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/.cache/debian-source CACHE PATH
    "Where scripts/setup.sh puts Debian's sources of PCRE2 and brotli")
if(NOT CLIPWARDEN_WINDOWS_CROSS STREQUAL "AUTO" AND NOT CLIPWARDEN_WINDOWS_CROSS)
  return()
endif()

find_program(CLIPWARDEN_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
find_program(CLIPWARDEN_WINE64 NAMES wine64 PATHS /usr/lib/wine)
set(missing "")
if(NOT CLIPWARDEN_MINGW_CXX OR NOT CLIPWARDEN_WINE64)
  list(APPEND missing "MinGW-w64 or Wine")
endif()
# The same test as windows/third_party makes: an unpacked source folder per package.
foreach(package pcre2 brotli)
  file(GLOB found ${CLIPWARDEN_DEBIAN_SOURCE_DIR}/${package}/*/CMakeLists.txt)
  if(NOT found)
    list(APPEND missing "Debian's ${package} source")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  if(CLIPWARDEN_WINDOWS_CROSS STREQUAL "AUTO")
    message(NOTICE "Windows cross build left out (missing: ${missing}); scripts/setup.sh installs and fetches what it needs")
    return()
  endif()
  message(FATAL_ERROR "The Windows cross build cannot be made, missing: ${missing} (looked for the sources in "
                      "${CLIPWARDEN_DEBIAN_SOURCE_DIR}); scripts/setup.sh installs and fetches what it needs")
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
    -DCLIPWARDEN_DEBIAN_SOURCE_DIR=${CLIPWARDEN_DEBIAN_SOURCE_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
)

if(CLIPWARDEN_TESTS)
  add_test(NAME windows_layer COMMAND ${windows_build_dir}/run-tests.sh)
endif()
