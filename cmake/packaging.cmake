# Installation of the man page and the bash completion beside the program
# (installed in the top-level CMakeLists.txt), and a Debian package made
# with `cpack -G DEB`.

install(FILES ${PROJECT_SOURCE_DIR}/docs/pwcode.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/pwcode.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME pwcode)

set(CPACK_PACKAGE_NAME pwcode)
set(CPACK_PACKAGE_VENDOR "pwcode developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a password into a text of decimal digits and back")
set(CPACK_PACKAGE_DESCRIPTION [=[
pwcode enciphers a password with IDEA under a 7-character key text and
writes every cipher word as five decimal digits, so that a password can
sit in a configuration file without being readable at a glance. It reads
secrets from a prompt without echo or from standard input, converts many
values at once as a filter, and moves digit texts to a new key text.
It is obfuscation, not protection: whoever can read the key text can
decode every digit text.]=])
set(CPACK_PACKAGE_CONTACT "pwcode developers <dev@pwcode.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pwcode developers <dev@pwcode.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies come from the libraries the program links (libc,
# libstdc++ and libgcc, or none for a static build).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
