# SPDX-License-Identifier: MIT
# The Windows zip, made with `cpack -G ZIP` (the windows preset's package
# step): pwcode.exe, the manual as text and as HTML, the README and the
# licence, side by side in one directory.
find_program(MANDOC mandoc REQUIRED)
set(pwcode_manuals ${CMAKE_CURRENT_BINARY_DIR}/pwcode.txt ${CMAKE_CURRENT_BINARY_DIR}/pwcode.html)
# The text without the overstriking a terminal shows as bold and underline.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pwcode.txt
                   COMMAND sh -c "\"$0\" -T utf8 -O width=78 \"$1\" | col -bx > \"$2\"" ${MANDOC}
                           ${PROJECT_SOURCE_DIR}/docs/pwcode.1 ${CMAKE_CURRENT_BINARY_DIR}/pwcode.txt
                   DEPENDS ${PROJECT_SOURCE_DIR}/docs/pwcode.1 VERBATIM)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pwcode.html
                   COMMAND ${MANDOC} -T html ${PROJECT_SOURCE_DIR}/docs/pwcode.1 > ${CMAKE_CURRENT_BINARY_DIR}/pwcode.html
                   DEPENDS ${PROJECT_SOURCE_DIR}/docs/pwcode.1)
add_custom_target(pwcode_manuals ALL DEPENDS ${pwcode_manuals})
install(FILES ${pwcode_manuals} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_PACKAGE_NAME pwcode)
set(CPACK_PACKAGE_VENDOR "pwcode developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME pwcode-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
