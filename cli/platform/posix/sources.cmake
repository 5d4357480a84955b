# The POSIX side of the platform layer (Linux; see docs/porting.md for
# what other systems need).
target_sources(pwcode_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_guard.cpp)
