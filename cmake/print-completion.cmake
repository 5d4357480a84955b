# SPDX-License-Identifier: MIT
# Writes what 'PROGRAM completion SHELL' prints (under EMULATOR, if set) to
# OUTPUT. Run as cmake -DPROGRAM=... -DSHELL=... -DOUTPUT=... -P.
cmake_minimum_required(VERSION 3.25)
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} completion ${SHELL} OUTPUT_FILE ${OUTPUT}.new
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.new)
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL}: ${status}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
