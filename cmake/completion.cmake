# The bash completion, made from the option table when the program is built.
set(PWCODE_COMPLETION ${PROJECT_BINARY_DIR}/completion/pwcode.bash)
add_custom_command(OUTPUT ${PWCODE_COMPLETION}
                   COMMAND ${CMAKE_COMMAND} -DTABLE=${PROJECT_SOURCE_DIR}/cli/dispatch/options.cpp
                           -DTEMPLATE=${PROJECT_SOURCE_DIR}/completion/pwcode.bash.in -DOUTPUT=${PWCODE_COMPLETION}
                           -P ${CMAKE_CURRENT_LIST_DIR}/make-completion.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/cli/dispatch/options.cpp ${PROJECT_SOURCE_DIR}/completion/pwcode.bash.in
                           ${CMAKE_CURRENT_LIST_DIR}/make-completion.cmake
                   VERBATIM)
add_custom_target(completion ALL DEPENDS ${PWCODE_COMPLETION})
