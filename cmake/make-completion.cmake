# Makes the bash completion from its template and the option table in
# cli/dispatch/options.cpp, read as text so that a cross build need not run
# anything it built. Run as cmake -DTABLE=... -DTEMPLATE=... -DOUTPUT=... -P.
#
# An entry of the table starts with a line "    {option_id::ID, 'S' or 0,
# "LONG", option_value::VALUE," and each command that takes the option
# has a line of its own in it starting with "{COMMAND,"; the help texts
# that follow are left alone. tests/option_table_test.cpp checks the result
# against the table as the program has it.

cmake_minimum_required(VERSION 3.25)

file(READ ${TABLE} text)
# List separators and brackets of CMake's own: the help texts may hold them.
string(REPLACE ";" "," text "${text}")
string(REPLACE "[" "(" text "${text}")
string(REPLACE "]" ")" text "${text}")
string(FIND "${text}" "constexpr option_spec table" begin)
string(SUBSTRING "${text}" ${begin} -1 text)
string(FIND "${text}" "\n}," end)
string(SUBSTRING "${text}" 0 ${end} text)
string(REPLACE "\n    {option_id::" ";{option_id::" entries "${text}")
list(POP_FRONT entries)

set(commands)
set(file_options)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^{option_id::[a-z_]+, ('(.)'|0), \"([a-z-]+)\", option_value::([a-z_]+),")
    message(FATAL_ERROR "make-completion: an entry of the option table not understood:\n${entry}")
  endif()
  set(short "")
  if(NOT "${CMAKE_MATCH_2}" STREQUAL "")
    set(short "-${CMAKE_MATCH_2}")
  endif()
  set(long "--${CMAKE_MATCH_3}")
  if("${CMAKE_MATCH_4}" STREQUAL "file")
    list(APPEND file_options ${long} ${short})
  endif()
  string(REGEX MATCHALL "\n +{[a-z]+," uses "${entry}")
  set(seen)
  foreach(use IN LISTS uses)
    string(REGEX REPLACE "^\n +{([a-z]+),$" "\\1" command "${use}")
    if(command IN_LIST seen)
      continue()  # rekey lists some options twice, once for --in-place
    endif()
    list(APPEND seen ${command})
    list(APPEND commands ${command})
    list(APPEND long_options_${command} ${long})
    if(NOT short STREQUAL "")
      list(APPEND short_options_${command} ${short})
    endif()
  endforeach()
endforeach()

# none: the options before the command word.
list(REMOVE_DUPLICATES commands)
list(REMOVE_ITEM commands none)
list(SORT commands)
set(arms)
foreach(command IN LISTS commands)
  list(JOIN long_options_${command} " " long)
  list(JOIN short_options_${command} " " short)
  string(STRIP "${long} ${short}" all)
  string(APPEND arms "    ${command}) options=\"${all}\" ;;\n")
endforeach()
string(STRIP "${arms}" PWCODE_COMMAND_OPTIONS)
set(PWCODE_COMMAND_OPTIONS "    ${PWCODE_COMMAND_OPTIONS}")
list(JOIN long_options_none " " long)
list(JOIN short_options_none " " short)
string(STRIP "${long} ${short}" PWCODE_GENERAL_OPTIONS)
list(REMOVE_ITEM file_options "")
list(JOIN file_options " " PWCODE_FILE_OPTIONS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
