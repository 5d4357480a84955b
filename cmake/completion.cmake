# SPDX-License-Identifier: MIT
# The completion scripts of bash, zsh and fish, printed by the built program
# from its own command and option tables ('pwcode completion SHELL'). A
# cross build runs the program under its emulator; without one it makes
# and installs none.
set(PWCODE_COMPLETION ${PROJECT_BINARY_DIR}/completion/pwcode.bash)
set(PWCODE_ZSH_COMPLETION ${PROJECT_BINARY_DIR}/completion/_pwcode)
set(PWCODE_FISH_COMPLETION ${PROJECT_BINARY_DIR}/completion/pwcode.fish)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(PWCODE_COMPLETIONS OFF)
  return()
endif()
set(PWCODE_COMPLETIONS ON)
set(pwcode_completions)
foreach(pair "bash|${PWCODE_COMPLETION}" "zsh|${PWCODE_ZSH_COMPLETION}" "fish|${PWCODE_FISH_COMPLETION}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 shell)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                             -DPROGRAM=$<TARGET_FILE:pwcode> -DSHELL=${shell} -DOUTPUT=${output}
                             -P ${CMAKE_CURRENT_LIST_DIR}/print-completion.cmake
                     DEPENDS pwcode ${CMAKE_CURRENT_LIST_DIR}/print-completion.cmake
                     VERBATIM)
  list(APPEND pwcode_completions ${output})
endforeach()
add_custom_target(completion ALL DEPENDS ${pwcode_completions})
