# The shell's sources, named once for every build that takes them (this folder's CMakeLists.txt
# and the Windows project windows/).
# The parts that touch no window: commands, events, state, permissions, the runtime and the
# embedded file table.
set(clw_shell_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/app_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/byte_budget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_hub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_tree_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_thread_check.cpp
)
# The window, the web view and the command channel over WebKitGTK (Linux). The Windows web-view
# host (WebView2) is not written yet.
set(clw_shell_webkitgtk_sources
  ${CMAKE_CURRENT_LIST_DIR}/asset_scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/automation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/freed_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gl_rendering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_main_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/incoming_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/later_starts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_stop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_safeguard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/termination_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waiting_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_engine_end.cpp
)
