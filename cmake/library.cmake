# SPDX-License-Identifier: MIT
# libpwcode: the C interface over the core, as a shared library with the
# soname libpwcode.so.1 and as a static library, both named pwcode. Only the
# pwcode_* functions leave the shared library (hidden visibility and a
# version script).
foreach(kind shared static)
  string(TOUPPER ${kind} KIND)
  # The installation's key file, found beside the library itself.
  add_library(pwcode_${kind} ${KIND} lib/pwcode.cpp platform/${PWCODE_PLATFORM}/library_key_file.cpp
              $<TARGET_OBJECTS:pwcode_core_objects> $<TARGET_OBJECTS:pwcode_keys>)
  set_target_properties(pwcode_${kind} PROPERTIES OUTPUT_NAME pwcode POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        EXPORT_NAME ${kind})
  target_compile_definitions(pwcode_${kind} PRIVATE PWCODE_BUILDING PWCODE_VERSION="${PROJECT_VERSION}"
                             PWCODE_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
  target_include_directories(pwcode_${kind} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
if(WIN32)
  # A key file's access list is read through advapi32; the machine's
  # key file is found through shell32 and ole32.
  target_link_libraries(pwcode_shared PRIVATE advapi32 ole32 shell32)
  # The DLL exports what pwcode.h marks for export (PWCODE_API) and is
  # built for the tests; the Windows zip carries the program only, so none
  # of the installation below applies.
  return()
endif()
set_target_properties(pwcode_shared PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1
                      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/lib/pwcode.map)
target_link_options(pwcode_shared PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/lib/pwcode.map"
                    -Wl,-z,relro -Wl,-z,now)
# dladdr, for the library's own place (in libc itself since glibc 2.34).
target_link_libraries(pwcode_shared PRIVATE ${CMAKE_DL_LIBS})
target_link_libraries(pwcode_static INTERFACE ${CMAKE_DL_LIBS})

# What callers build against. Every installed path that points at another
# is relative, so that `cmake --install --prefix P` works for any P: the
# pkg-config file finds its prefix from its own place (${pcfiledir}), the
# CMake package from its own, and the Python module loads the library
# by a path relative to its own (cmake/python.cmake).
include(CMakePackageConfigHelpers)
set(pwcode_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/pwcode)

install(TARGETS pwcode_shared EXPORT pwcode_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(TARGETS pwcode_static EXPORT pwcode_targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES lib/pwcode.h lib/pwcode.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config: the prefix is reached from the .pc file's directory.
file(RELATIVE_PATH pwcode_pc_up /pwcode-root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /pwcode-root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/pwcode.pc.in ${PROJECT_BINARY_DIR}/pwcode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pwcode.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# find_package(pwcode 1.1): pwcode::pwcode is the shared library,
# pwcode::static the static one.
install(EXPORT pwcode_targets NAMESPACE pwcode:: FILE pwcode-targets.cmake DESTINATION ${pwcode_cmakedir}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pwcode-config.cmake.in
                              ${PROJECT_BINARY_DIR}/pwcode-config.cmake INSTALL_DESTINATION ${pwcode_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pwcode-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pwcode-config.cmake ${PROJECT_BINARY_DIR}/pwcode-config-version.cmake
        DESTINATION ${pwcode_cmakedir} COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/python.cmake)
