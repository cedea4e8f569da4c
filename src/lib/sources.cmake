# The command surface's sources, named once for every build that takes them (this folder's
# CMakeLists.txt and the Windows project windows/).
set(clw_lib_sources
  ${CMAKE_CURRENT_LIST_DIR}/command_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_pick_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_vault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_hook.cpp
)
# Start-up over the web-view shell and the generated application data, and the executable's
# entry point: linked where the shell's window is (WebKitGTK here).
set(clw_startup_sources
  ${CMAKE_CURRENT_LIST_DIR}/inner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run.cpp
)
set(clw_main_source ${CMAKE_CURRENT_LIST_DIR}/main.cpp)

# The default window icon's pixels, compiled into `target` from the artwork's 16 px picture.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed-bytes.cmake)
function(clipwarden_embed_window_icon target)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/window_icon_16_rgba.cpp)
  clipwarden_embed_bytes(${generated} INPUT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../app/icons/window-icon-16.rgba
                         SYMBOL clw::lib::window_icon_16_rgba SIZE 1024)
  target_sources(${target} PRIVATE ${generated})
endfunction()
