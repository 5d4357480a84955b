# SPDX-License-Identifier: MIT
# Run at build time by the target ansible_collection (cmake/ansible.cmake):
# builds the Ansible collection in SOURCE_DIR with `ansible-galaxy
# collection build`, its version PROJECT_VERSION, into
# OUTPUT_DIR/pwcode-rotation-VERSION.tar.gz, and installs that tarball with
# `ansible-galaxy collection install` into WORK_DIR/collections, the tree
# that the package ships.
foreach(variable SOURCE_DIR OUTPUT_DIR WORK_DIR PROJECT_VERSION GALAXY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "build-collection.cmake needs -D${variable}=...")
  endif()
endforeach()

# ansible-galaxy keeps its temporary files and cache in the build tree, not
# in the home directory of whoever builds.
set(ENV{ANSIBLE_HOME} "${WORK_DIR}/home")
set(ENV{ANSIBLE_COLLECTIONS_PATH} "${WORK_DIR}/collections")

# galaxy.yml is made from its template with the project's version, in a
# copy of the collection, so that the version lives in CMakeLists.txt alone.
set(stage "${WORK_DIR}/source")
file(REMOVE_RECURSE "${stage}" "${WORK_DIR}/collections")
file(COPY "${SOURCE_DIR}/" DESTINATION "${stage}"
     PATTERN galaxy.yml.in EXCLUDE PATTERN __pycache__ EXCLUDE REGEX "/tests/output$" EXCLUDE)
configure_file("${SOURCE_DIR}/galaxy.yml.in" "${stage}/galaxy.yml" @ONLY)

set(tarball "${OUTPUT_DIR}/pwcode-rotation-${PROJECT_VERSION}.tar.gz")
file(REMOVE "${tarball}")
execute_process(COMMAND "${GALAXY}" collection build --force --output-path "${OUTPUT_DIR}" "${stage}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${tarball}")
  message(FATAL_ERROR "ansible-galaxy did not make ${tarball}")
endif()
execute_process(COMMAND "${GALAXY}" collection install --offline -p "${WORK_DIR}/collections" "${tarball}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
