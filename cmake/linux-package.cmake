# Installing and packaging on Linux: `cmake --install` puts the program where a desktop finds it
# (the executable, its menu entry and AppStream metadata named by the application identifier, the
# television in the hicolor icon theme), and `cpack -G DEB` (the `package` target) makes a Debian
# package of the same files. Name, version, identifier and icon files come from the build-time
# configuration, so the package always says what the program says.

include(GNUInstallDirs)

set(clw_config_file ${PROJECT_SOURCE_DIR}/app/clipwarden.conf.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${clw_config_file})
file(READ ${clw_config_file} clw_config)
string(JSON CLIPWARDEN_PRODUCT_NAME GET ${clw_config} productName)
string(JSON CLIPWARDEN_VERSION GET ${clw_config} version)
string(JSON CLIPWARDEN_IDENTIFIER GET ${clw_config} identifier)
if(NOT CLIPWARDEN_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "app/clipwarden.conf.json says version ${CLIPWARDEN_VERSION}, the project ${PROJECT_VERSION}")
endif()
# The one-line description of the package information (src/lib/package_identity.cpp), without
# the product name that the menu shows beside it anyway.
set(CLIPWARDEN_SUMMARY "A portable retro pixel downloader for YouTube")

install(TARGETS clipwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(clw_linux_data ${CMAKE_CURRENT_BINARY_DIR}/linux-data)
configure_file(${PROJECT_SOURCE_DIR}/app/linux/com.clipwarden.app.desktop.in
               ${clw_linux_data}/${CLIPWARDEN_IDENTIFIER}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/app/linux/com.clipwarden.app.metainfo.xml.in
               ${clw_linux_data}/${CLIPWARDEN_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${clw_linux_data}/${CLIPWARDEN_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${clw_linux_data}/${CLIPWARDEN_IDENTIFIER}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The PNG icon files of the configuration, each at the size its name gives ("NxN.png", and
# "NxN@2x.png" at twice N); the Windows icon file is the executable's resource instead.
string(JSON clw_icon_count LENGTH ${clw_config} bundle icon)
math(EXPR clw_last_icon "${clw_icon_count} - 1")
foreach(index RANGE ${clw_last_icon})
  string(JSON icon GET ${clw_config} bundle icon ${index})
  if(NOT icon MATCHES "([0-9]+)x[0-9]+(@2x)?\\.png$")
    continue()
  endif()
  set(size ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2)
    math(EXPR size "${size} * 2")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/app/${icon}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${CLIPWARDEN_IDENTIFIER}.png)
endforeach()

# The Debian package. Its library dependencies are computed by dpkg-shlibdeps from the
# executable; the two tools it drives are added by name (a yt-dlp release in bin/ is found before
# the packaged one, see the README).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clipwarden)
set(CPACK_PACKAGE_VERSION ${CLIPWARDEN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CLIPWARDEN_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "Clipwarden downloads YouTube videos, or only their sound, through yt-dlp\n\
and ffmpeg, on one retro pixel-art page shown in a WebKitGTK window.")
set(CPACK_PACKAGE_CONTACT "Clipwarden developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "yt-dlp, ffmpeg")
include(CPack)
