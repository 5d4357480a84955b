# SPDX-License-Identifier: MIT
# A program linked with -lpwcode finds libpwcode.so.1 through the loader's
# cache, which learns of a new library only when ldconfig runs. An install
# as root into a directory the loader searches (/usr/local/lib on Debian)
# runs it, as installing a library package does; any other install says
# what is left to do. Included last, so that this is the last word of
# `cmake --install`.
install(CODE "set(pwcode_libdir \"${CMAKE_INSTALL_LIBDIR}\")" COMPONENT lib)
install(CODE [[
  cmake_path(ABSOLUTE_PATH pwcode_libdir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
  string(REGEX REPLACE "(.)/+$" "\\1" pwcode_libdir "${pwcode_libdir}")
  # The directories the loader searches, as ldconfig itself lists them
  # (without changing anything: -N -X).
  find_program(pwcode_ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  set(pwcode_searched FALSE)
  if(pwcode_ldconfig)
    execute_process(COMMAND "${pwcode_ldconfig}" -v -N -X OUTPUT_VARIABLE pwcode_listing ERROR_QUIET)
    file(REAL_PATH "${pwcode_libdir}" pwcode_real_libdir)
    string(REGEX MATCHALL "(^|\n)/[^:\n]*:" pwcode_dirs "${pwcode_listing}")
    foreach(pwcode_dir IN LISTS pwcode_dirs)
      string(REGEX REPLACE "^\n?(.*):$" "\\1" pwcode_dir "${pwcode_dir}")
      file(REAL_PATH "${pwcode_dir}" pwcode_dir)
      if(pwcode_dir STREQUAL pwcode_real_libdir)
        set(pwcode_searched TRUE)
      endif()
    endforeach()
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE pwcode_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pwcode_searched)
    message(STATUS "${pwcode_libdir} is not a directory the loader searches: a program linked with "
                   "-lpwcode finds libpwcode.so.1 there by its run path (-Wl,-rpath,${pwcode_libdir}) "
                   "or LD_LIBRARY_PATH")
  elseif("$ENV{DESTDIR}" STREQUAL "" AND pwcode_uid STREQUAL "0")
    execute_process(COMMAND "${pwcode_ldconfig}" COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "Ran ldconfig: programs find libpwcode.so.1 in ${pwcode_libdir}")
  elseif("$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Run ldconfig as root, so that programs find libpwcode.so.1 in ${pwcode_libdir}")
  else()
    message(STATUS "Run ldconfig as root once the files are in ${pwcode_libdir}, so that programs find "
                   "libpwcode.so.1 there")
  endif()
]] COMPONENT lib)
