# SPDX-License-Identifier: MIT
# Installation of the man pages, the shell completions, the copyright notice
# and the configuration directory beside the program (installed in the
# top-level CMakeLists.txt), and the Debian packages made with
# `cpack -G DEB`: pwcode (the command), libpwcode1 (the shared library),
# libpwcode-dev (headers, static library, pkg-config and CMake files,
# pwcode(3)), python3-pwcode and ansible-collection-pwcode-rotation (the
# Ansible collection, cmake/ansible.cmake), one per install component.

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pwcode developers <dev@pwcode.invalid>")

# The man page and the changelog go out compressed, without a name or a
# time stamp in the gzip header, so that equal sources give equal files.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(pwcode_compressed)
foreach(pair "${PROJECT_SOURCE_DIR}/docs/pwcode.1|pwcode.1.gz" "${PROJECT_SOURCE_DIR}/docs/pwcode.3|pwcode.3.gz"
             "${CMAKE_CURRENT_BINARY_DIR}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${output}
                     COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${CMAKE_CURRENT_BINARY_DIR}/${output}
                     DEPENDS ${source} VERBATIM)
  list(APPEND pwcode_compressed ${CMAKE_CURRENT_BINARY_DIR}/${output})
endforeach()
add_custom_target(pwcode_compressed_docs ALL DEPENDS ${pwcode_compressed})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pwcode.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pwcode.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
# Every package carries the copyright notice and changelog under its own name.
foreach(pair "lib|libpwcode1" "dev|libpwcode-dev" "python|python3-pwcode")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/ansible.cmake)
if(TARGET ansible_collection)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ansible-collection-pwcode-rotation
          COMPONENT ansible EXCLUDE_FROM_ALL)
endif()
# The completions where each shell looks for a package's.
if(PWCODE_COMPLETIONS)
  install(FILES ${PWCODE_COMPLETION}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME pwcode)
  # zsh searches vendor-completions under /usr only; under any other
  # prefix (/usr/local) it searches site-functions. Only the prefix given
  # at install time says which.
  install(CODE "set(pwcode_zsh_completion \"${PWCODE_ZSH_COMPLETION}\")
    set(pwcode_datadir \"${CMAKE_INSTALL_DATAROOTDIR}\")")
  install(CODE [[
    cmake_path(SET pwcode_zsh_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
    cmake_path(ABSOLUTE_PATH pwcode_zsh_prefix NORMALIZE)
    string(REGEX REPLACE "(.)/+$" "\\1" pwcode_zsh_prefix "${pwcode_zsh_prefix}")
    set(pwcode_zsh_dir site-functions)
    if(pwcode_zsh_prefix STREQUAL "/usr")
      set(pwcode_zsh_dir vendor-completions)
    endif()
    cmake_path(ABSOLUTE_PATH pwcode_datadir BASE_DIRECTORY "${pwcode_zsh_prefix}" NORMALIZE)
    file(INSTALL "${pwcode_zsh_completion}" DESTINATION "${pwcode_datadir}/zsh/${pwcode_zsh_dir}")
  ]])
  install(FILES ${PWCODE_FISH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The directory of the installation's key file, where the program looks for
# it: beside its bin directory, and /etc/pwcode under /usr. Only the prefix
# given at install time says where that is. A directory that exists already
# keeps its owner and mode; a new one is open to root (and to the group an
# administrator gives it) only.
install(CODE "set(pwcode_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  cmake_path(ABSOLUTE_PATH pwcode_bindir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
  cmake_path(GET pwcode_bindir PARENT_PATH pwcode_top)
  string(REGEX REPLACE "/+$" "" pwcode_top "${pwcode_top}")
  if(pwcode_top STREQUAL "" OR pwcode_top STREQUAL "/usr")
    set(pwcode_top "")
  endif()
  set(pwcode_keydir "$ENV{DESTDIR}${pwcode_top}/etc/pwcode")
  if(NOT IS_DIRECTORY "${pwcode_keydir}")
    message(STATUS "Installing: ${pwcode_keydir}")
    file(MAKE_DIRECTORY "${pwcode_keydir}")
    file(CHMOD "${pwcode_keydir}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  endif()
  # Another installation on the same machine (the package's, in /etc)
  # keeps its key where this program does not look: services that start
  # this one, first on PATH, would find no key.
  if("$ENV{DESTDIR}" STREQUAL "" AND NOT pwcode_top STREQUAL "" AND EXISTS /etc/pwcode/key
     AND NOT EXISTS "${pwcode_top}/etc/pwcode/key")
    message(NOTICE "-- Note: /etc/pwcode/key exists, another installation's key file; this pwcode "
                   "(${pwcode_bindir}/pwcode) reads ${pwcode_top}/etc/pwcode/key, which does not: copy the key "
                   "there (with its owner, group and mode), or give its users -k /etc/pwcode/key or "
                   "PWCODE_KEY_FILE=/etc/pwcode/key")
  endif()
]])

# The credential server's units, where systemd looks for a package's units
# (lib/systemd/system under /usr, and under /usr/local too). The service
# starts the program of this installation and reads its key file, whose
# places the block above found from the prefix given at install time: the
# unit is written then, from the package's own (which names
# /usr/bin/pwcode and /etc/pwcode).
install(FILES ${PROJECT_SOURCE_DIR}/systemd/pwcode-credentials.socket DESTINATION lib/systemd/system)
install(CODE "set(pwcode_unit_source \"${PROJECT_SOURCE_DIR}/systemd/pwcode-credentials.service\")
  set(pwcode_unit_work \"${PROJECT_BINARY_DIR}/installed-unit\")")
install(CODE [[
  file(READ "${pwcode_unit_source}" pwcode_unit)
  string(REPLACE "ExecStart=/usr/bin/pwcode " "ExecStart=${pwcode_bindir}/pwcode " pwcode_unit "${pwcode_unit}")
  string(REPLACE " /etc/pwcode/" " ${pwcode_top}/etc/pwcode/" pwcode_unit "${pwcode_unit}")
  file(WRITE "${pwcode_unit_work}/pwcode-credentials.service" "${pwcode_unit}")
  file(INSTALL "${pwcode_unit_work}/pwcode-credentials.service"
       DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
       GROUP_READ WORLD_READ)
]])
# systemd reads units from /usr/lib/systemd/system (also /lib's under
# Debian's merged /usr) and /usr/local/lib/systemd/system, never from
# another prefix: the install says where the units are and how to link them.
install(CODE [[
  cmake_path(SET pwcode_unitdir NORMALIZE "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  string(REGEX REPLACE "/+$" "" pwcode_unitdir "${pwcode_unitdir}")
  if(NOT pwcode_unitdir MATCHES "^(/usr|/usr/local|)/lib/systemd/system$")
    message(STATUS "The credential server's units are in ${pwcode_unitdir}, where systemd does not look for "
                   "units: as root, systemctl link ${pwcode_unitdir}/pwcode-credentials.socket "
                   "${pwcode_unitdir}/pwcode-credentials.service, then systemctl enable --now "
                   "pwcode-credentials.socket")
  endif()
]])

set(CPACK_PACKAGE_NAME pwcode)
set(CPACK_PACKAGE_VENDOR "pwcode developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Every package's description begins with its own summary line. CPack
# puts a summary set here above each of them unless it is CPack's own
# default, which is therefore kept.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_DESCRIPTION [=[
turn a password into a text of decimal digits and back
pwcode enciphers a password with IDEA under a 7-character key text and
writes every cipher word as five decimal digits, so that a password can
sit in a configuration file without being readable at a glance. It reads
secrets from a prompt without echo or from standard input, converts many
values at once as a filter, and moves digit texts to a new key text.
It is obfuscation, not protection: whoever can read the key text can
decode every digit text.]=])
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The dependencies come from the libraries the program links (libc,
# libstdc++ and libgcc, or none for a static build).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND DEFINED pwcode_debian_arch)
  # Built with Debian's cross compiler, whose libraries' packages
  # (libc6-s390x-cross) name the target's package in their shlibs files as
  # libc6:s390x. dpkg-shlibdeps would put those names in the packages;
  # the dependencies are taken from the shlibs files instead, with the
  # target's own package names.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(pwcode_cross_depends "")
  foreach(pair "libc6|libc 6" "libgcc-s1|libgcc_s 1" "libstdc++6|libstdc++ 6")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 package)
    list(GET pair 1 library)
    file(STRINGS /var/lib/dpkg/info/${package}-${pwcode_debian_arch}-cross.shlibs shlibs)
    set(depends "")
    foreach(line IN LISTS shlibs)
      string(FIND "${line}" "${library} " at)
      if(at EQUAL 0)
        string(LENGTH "${library} " skip)
        string(SUBSTRING "${line}" ${skip} -1 depends)
      endif()
    endforeach()
    if(depends STREQUAL "")
      message(FATAL_ERROR "No ${library} in the shlibs of ${package}-${pwcode_debian_arch}-cross")
    endif()
    string(REPLACE ":${pwcode_debian_arch}" "" depends "${depends}")
    list(APPEND pwcode_cross_depends "${depends}")
  endforeach()
  list(JOIN pwcode_cross_depends ", " pwcode_cross_depends)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${pwcode_cross_depends}")
  set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${pwcode_cross_depends}")
endif()
set(CPACK_GENERATOR DEB)

# One package per component. The command links the core statically and
# needs no library package; the others depend on the shared library of
# exactly this version.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program lib dev python)
if(TARGET ansible_collection)
  list(APPEND CPACK_COMPONENTS_ALL ansible)
endif()
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME pwcode)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libpwcode1)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpwcode-dev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pwcode)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libpwcode1 (= ${PROJECT_VERSION})")
# The module loads the library by its soname: whichever architecture's the
# loader has.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libpwcode1 (= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# The collection's package is named as distributions name a packaged
# collection; the filters run the command on the controller, and the
# collection asks for ansible-core 2.14 (meta/runtime.yml).
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_NAME ansible-collection-pwcode-rotation)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_DEPENDS "pwcode (= ${PROJECT_VERSION}), ansible-core (>= 2.14)")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SHLIBDEPS OFF)
# The library's symbols file gives each symbol the version that first had
# it (abi/ holds each release's interface), so that a program depends on
# the oldest libpwcode1 with what it uses; shlibs, for tools that read no
# symbols file, names the oldest with this soname. The loader's cache is
# renewed by a trigger.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/libpwcode1/symbols
    ${CMAKE_CURRENT_LIST_DIR}/debian/libpwcode1/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/libpwcode1/triggers)
# The credential server's units: systemd rereads them on upgrade, they stop
# on removal and their enablement goes on purge; nothing is enabled or
# started on install.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/pwcode/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/pwcode/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/pwcode/postrm)
# Python files are byte-compiled on install and their compiled files removed
# before removal.
foreach(pair "PYTHON|python3-pwcode|" "ANSIBLE|ansible-collection-pwcode-rotation|/usr/share/ansible/collections/ansible_collections/pwcode/rotation")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 pwcode_package)
  list(GET pair 2 pwcode_python_dir)
  foreach(script postinst prerm)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/python/${script}.in
                   ${CMAKE_CURRENT_BINARY_DIR}/debian/${pwcode_package}/${script} @ONLY)
    list(APPEND CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
         ${CMAKE_CURRENT_BINARY_DIR}/debian/${pwcode_package}/${script})
  endforeach()
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What CPack cannot write (Multi-Arch, Static-Built-Using, the lintian
# overrides, binaries without .comment) is added once it has made the
# packages.
set(CPACK_PWCODE_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_PWCODE_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PWCODE_CC ${CMAKE_C_COMPILER})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish-packages.cmake)
# The summary heads every package's description.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIB_DESCRIPTION "pwcode's codec as a shared library
libpwcode turns a password into a text of decimal digits and back, as the
pwcode command does, for programs that read digit texts from their
configuration files. This package holds the shared library.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "pwcode's codec as a library: development files
The C header pwcode.h, the C++17 header pwcode.hpp, the static library,
the pkg-config file, the CMake package (find_package(pwcode)) and the
manual page pwcode(3).")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "pwcode's codec for Python 3
The module pwcode (pwcode.Key) turns a password into a text of decimal
digits and back over libpwcode.")
set(CPACK_DEBIAN_ANSIBLE_DESCRIPTION "pwcode key rotation with Ansible
The Ansible collection pwcode.rotation: the module pwcode_rekey, which
moves the digit texts in configuration files on a managed host to a new
key text, the filters pwcode_encode and pwcode_decode, and a playbook
that rotates the key on a group of hosts. It installs where ansible-core
finds collections without any setting.")
include(CPack)
