# SPDX-License-Identifier: MIT
# Run by cpack once the packages are made: each is finished by
# finish-package.sh.
foreach(pwcode_deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND sh "${CPACK_PWCODE_DEBIAN_DIR}/finish-package.sh" "${pwcode_deb}" "${CPACK_PWCODE_OBJCOPY}"
                          "${CPACK_PWCODE_CC}" "${CPACK_PWCODE_DEBIAN_DIR}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
