# SPDX-License-Identifier: MIT
# The Ansible collection pwcode.rotation (ansible/): built with
# ansible-galaxy into pwcode-rotation-VERSION.tar.gz in the build tree, and
# installed from that tarball under share/ansible/collections, which
# ansible-core searches by default under /usr. The install component
# `ansible` is its Debian package; a plain `cmake --install` leaves it out.
# Without ansible-galaxy (the ansible-core package) there is neither.
find_program(PWCODE_ANSIBLE_GALAXY ansible-galaxy)
if(NOT PWCODE_ANSIBLE_GALAXY)
  message(STATUS "No ansible-galaxy: the Ansible collection and its package are not built")
  return()
endif()

set(pwcode_collection_work ${PROJECT_BINARY_DIR}/ansible)
set(pwcode_collection_tarball ${PROJECT_BINARY_DIR}/pwcode-rotation-${PROJECT_VERSION}.tar.gz)
file(GLOB_RECURSE pwcode_collection_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ansible/*)
list(FILTER pwcode_collection_sources EXCLUDE REGEX "/__pycache__/|/tests/output/")
add_custom_command(
  OUTPUT ${pwcode_collection_tarball} ${pwcode_collection_work}/collections/ansible_collections/pwcode/rotation/MANIFEST.json
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/ansible -DOUTPUT_DIR=${PROJECT_BINARY_DIR}
          -DWORK_DIR=${pwcode_collection_work} -DPROJECT_VERSION=${PROJECT_VERSION}
          -DGALAXY=${PWCODE_ANSIBLE_GALAXY} -P ${CMAKE_CURRENT_LIST_DIR}/build-collection.cmake
  DEPENDS ${pwcode_collection_sources} ${CMAKE_CURRENT_LIST_DIR}/build-collection.cmake
  COMMENT "Building the Ansible collection pwcode-rotation-${PROJECT_VERSION}.tar.gz"
  VERBATIM)
add_custom_target(ansible_collection ALL DEPENDS ${pwcode_collection_tarball})

install(DIRECTORY ${pwcode_collection_work}/collections/
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections
        USE_SOURCE_PERMISSIONS COMPONENT ansible EXCLUDE_FROM_ALL)
