# Writes one CTest test per case of a suite binary, from its
# `--list --format json` events.
#   cmake -D SUITE=<binary> -D OUTPUT=<file> -D LABELS=<a,b> -D TIMEOUT=<s>
#         [-D EMULATOR=<program|arg|...>] -P FileDropDiscoverCases.cmake
# EMULATOR, when given, runs the suite (Wine for a Windows cross build).
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/FileDropSuite.cmake")

foreach(required SUITE OUTPUT TIMEOUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "FileDropDiscoverCases: ${required} not given")
  endif()
endforeach()
string(REPLACE "," ";" labels "${LABELS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")

# As libtest's, the listing holds every case, the disabled ones too.
execute_process(COMMAND ${emulator} "${SUITE}" --list --format json
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${SUITE} failed (${status}):\n${errors}")
endif()

file_drop_bracket(suite_arg "${SUITE}")
set(command_arg "")
foreach(word IN LISTS emulator)
  file_drop_bracket(word_arg "${word}")
  string(APPEND command_arg "${word_arg} ")
endforeach()
string(APPEND command_arg "${suite_arg}")
set(script "# Generated from the suite's `--list --format json` after each build.\n")
set(count 0)
# Line by line with string(FIND): a reason may hold a semicolon, which a
# CMake list would split on.
while(NOT listing STREQUAL "")
  string(FIND "${listing}" "\n" end)
  if(end EQUAL -1)
    set(line "${listing}")
    set(listing "")
  else()
    string(SUBSTRING "${listing}" 0 ${end} line)
    math(EXPR rest "${end} + 1")
    string(SUBSTRING "${listing}" ${rest} -1 listing)
  endif()
  if(line STREQUAL "")
    continue()
  endif()
  string(JSON event ERROR_VARIABLE bad_line GET "${line}" event)
  if(bad_line)
    message(FATAL_ERROR "${SUITE} --list --format json printed a line that is not JSON: ${line}")
  endif()
  if(NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  if(NOT name MATCHES "^[A-Za-z0-9_:]+$")
    message(FATAL_ERROR "${SUITE} lists a case whose name CTest cannot take as is: '${name}'")
  endif()
  string(APPEND script "add_test(${name} ${command_arg} --exact ${name})\n")
  set(properties "LABELS \"${labels}\" TIMEOUT ${TIMEOUT}")
  if(ignored)
    # The runner prints "test <name> ... ignored, <reason>": CTest then shows
    # the case as skipped, and its output keeps the reason.
    string(APPEND properties " SKIP_REGULAR_EXPRESSION \"test ${name} \\\\.\\\\.\\\\. ignored\"")
  endif()
  string(APPEND script "set_tests_properties(${name} PROPERTIES ${properties})\n")
  math(EXPR count "${count} + 1")
endwhile()

if(count EQUAL 0)
  message(FATAL_ERROR "${SUITE} --list --format json listed no case")
endif()
# Written whole and then renamed, so CTest never reads half a file.
file(WRITE "${OUTPUT}.tmp" "${script}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
