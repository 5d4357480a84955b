# SPDX-License-Identifier: MIT
# The POSIX side of the platform layer (Linux; docs/porting.md says what
# other systems need).
target_sources(pwcode_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/credential_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lease.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/helper_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_descriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_walk.cpp)
target_sources(pwcode_keys PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/descriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installation_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_file_place.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_seal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_file.cpp)
