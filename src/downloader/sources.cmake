# The download engine's sources, named once for every build that takes them (this folder's
# CMakeLists.txt, the Windows project windows/ and the fuzz project tests/fuzz/project). The
# engine is portable: the platform layer does the system's part.

# Texts and files only: no asynchronous runtime, no child process. The fuzz project builds these
# with clang, whose C++ library support is older.
set(clw_downloader_plain_sources
  ${CMAKE_CURRENT_LIST_DIR}/download_command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_line_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/final_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcre2_pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/whole_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/working_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ytdlp_raw_json.cpp
)
# The tools run as child processes on the asynchronous runtime.
set(clw_downloader_runtime_sources
  ${CMAKE_CURRENT_LIST_DIR}/download_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sidecar_mgr.cpp
)
set(clw_downloader_sources ${clw_downloader_plain_sources} ${clw_downloader_runtime_sources})
