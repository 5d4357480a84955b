# SPDX-License-Identifier: MIT
# The Windows side of the platform layer.
target_sources(pwcode_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/console_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credential_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lease.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/helper_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_stamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/owner_only.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_walk.cpp)
target_sources(pwcode_keys PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/descriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installation_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_seal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_text.cpp)
# Unicode entry points only; the system libraries the layer calls (all of
# them DLLs every Windows has).
target_compile_definitions(pwcode_cli PUBLIC UNICODE _UNICODE)
target_compile_definitions(pwcode_keys PUBLIC UNICODE _UNICODE)
target_link_libraries(pwcode_cli PUBLIC advapi32 bcrypt ntdll ole32 shell32)
