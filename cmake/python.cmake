# SPDX-License-Identifier: MIT
# The Python module. In the build tree it loads the library just built (for
# the tests); once installed, the library installed with it, by a path
# relative to its own directory that the install works out.
#
# Where it installs depends on the prefix given at install time: where
# Debian's python3 looks for modules under that prefix, so that
# `import pwcode` needs nothing more (/usr/local/lib/python3.X/dist-packages
# for /usr/local, /usr/lib/python3/dist-packages for /usr); under any other
# prefix lib/python3/dist-packages, the same for every prefix, so that the
# tree may be moved and PYTHONPATH names it. The interpreter is asked once,
# here, which directories it searches.
find_program(PWCODE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(pwcode_python_sites "")
if(PWCODE_PYTHON)
  execute_process(COMMAND ${PWCODE_PYTHON} -I -c "import site; print(';'.join(site.getsitepackages()))"
                  OUTPUT_VARIABLE pwcode_python_sites OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT PWCODE_PYTHON)
  message(STATUS "No /usr/bin/python3: the Python module is not built")
  return()
endif()

# _build.py: the version and the library's status codes and limits, made
# from lib/pwcode.h by the script that pip's build (python/setup.py) runs.
set(pwcode_python_build_info ${PROJECT_BINARY_DIR}/python/pwcode/_build.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/pwcode.h
             ${PROJECT_SOURCE_DIR}/python/generate_build_info.py)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/python/pwcode)
execute_process(COMMAND ${PWCODE_PYTHON} -I ${PROJECT_SOURCE_DIR}/python/generate_build_info.py
                        ${PROJECT_SOURCE_DIR}/lib/pwcode.h ${PROJECT_VERSION} ${pwcode_python_build_info}
                COMMAND_ERROR_IS_FATAL ANY)
set(pwcode_python_files ${PROJECT_SOURCE_DIR}/python/pwcode/__init__.py ${PROJECT_SOURCE_DIR}/python/pwcode/py.typed
                        ${pwcode_python_build_info})

foreach(pwcode_file __init__.py py.typed)
  configure_file(${PROJECT_SOURCE_DIR}/python/pwcode/${pwcode_file} ${PROJECT_BINARY_DIR}/python/pwcode/${pwcode_file}
                 COPYONLY)
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python/pwcode/_location.py
     CONTENT "# The library this module loads: the one in the build tree.\nLIBRARY = \"$<TARGET_FILE:pwcode_shared>\"\n")

install(CODE "set(pwcode_python_sites \"${pwcode_python_sites}\")
  set(pwcode_python_files \"${pwcode_python_files}\")
  set(pwcode_python_location \"${PROJECT_BINARY_DIR}/python-install/_location.py\")
  set(pwcode_library \"${CMAKE_INSTALL_LIBDIR}/libpwcode.so.${PROJECT_VERSION_MAJOR}\")"
  COMPONENT python)
install(CODE [[
  cmake_path(SET pwcode_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH pwcode_prefix NORMALIZE)
  string(REGEX REPLACE "(.)/+$" "\\1" pwcode_prefix "${pwcode_prefix}")
  set(pwcode_site lib/python3/dist-packages)
  set(pwcode_searched FALSE)
  string(LENGTH "${pwcode_prefix}/" pwcode_length)
  foreach(pwcode_dir IN LISTS pwcode_python_sites)
    # A directory shorter than the prefix is not under it (and SUBSTRING
    # refuses to start past the end of a string).
    string(LENGTH "${pwcode_dir}" pwcode_dir_length)
    if(pwcode_dir_length LESS_EQUAL pwcode_length)
      continue()
    endif()
    string(SUBSTRING "${pwcode_dir}" 0 ${pwcode_length} pwcode_head)
    string(SUBSTRING "${pwcode_dir}" ${pwcode_length} -1 pwcode_rest)
    if(pwcode_head STREQUAL "${pwcode_prefix}/" AND pwcode_rest MATCHES "^lib/python3[.0-9]*/(dist|site)-packages$")
      set(pwcode_site "${pwcode_rest}")
      set(pwcode_searched TRUE)
      break()
    endif()
  endforeach()
  # Under /usr the loader finds the library by its soname, wherever the
  # system keeps its libraries (/usr/lib/<multiarch>/ in Debian's package):
  # the module is the same for every architecture.
  if(pwcode_prefix STREQUAL "/usr")
    set(pwcode_location "None  # found by the loader: libpwcode.so.1")
  else()
    file(RELATIVE_PATH pwcode_relative "/pwcode-root/${pwcode_site}/pwcode" "/pwcode-root/${pwcode_library}")
    set(pwcode_location "\"${pwcode_relative}\"")
  endif()
  file(WRITE "${pwcode_python_location}"
       "# The library this module loads, relative to this directory.\nLIBRARY = ${pwcode_location}\n")
  file(INSTALL DESTINATION "${pwcode_prefix}/${pwcode_site}/pwcode" TYPE FILE
       FILES ${pwcode_python_files} "${pwcode_python_location}")
  if(NOT pwcode_searched)
    message(STATUS "The Python module is in ${pwcode_prefix}/${pwcode_site}: "
                   "add that directory to PYTHONPATH to import it")
  endif()
]] COMPONENT python)
