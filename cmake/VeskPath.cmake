# VESK_PATH: the absolute path of the vesk executable the suite runs, fixed at
# build time, as the system the suite is built for spells it. Empty means the
# stand-in vesk built in this tree.
#
# Sets FILE_DROP_VESK_PATH_HEX: the path's bytes in hex, empty for the
# stand-in. The path only travels on as hex, so no byte of it (backslash,
# quote, semicolon, line break) is ever re-read by CMake, the shell or the
# compiler.
#
# A STRING, not a FILEPATH: CMake would silently make a relative FILEPATH
# absolute against the current directory, and a relative path is an error.
set(VESK_PATH "" CACHE STRING
    "Absolute path of the vesk executable under test (empty: the stand-in built here)")

# Refuses, with the reason, a path that cannot name a program to start.
function(file_drop_check_tool_path path)
  if(WIN32)
    file_drop_check_windows_tool_path("${path}")
    return()
  endif()
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "VESK_PATH must be an absolute path; got '${path}'")
  endif()
  file_drop_check_tool_file("${path}" "${path}")
  # CMake 3.25 has no executable test of its own.
  execute_process(COMMAND test -x "${path}" RESULT_VARIABLE not_executable)
  if(NOT not_executable EQUAL 0)
    message(FATAL_ERROR "VESK_PATH names no executable file: '${path}' is not executable")
  endif()
endfunction()

# The file behind the path (as this machine reaches it) exists and is no directory.
function(file_drop_check_tool_file path file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "VESK_PATH names no executable file: '${path}' does not exist")
  endif()
  if(IS_DIRECTORY "${file}")
    message(FATAL_ERROR "VESK_PATH names no executable file: '${path}' is a directory")
  endif()
endfunction()

# A Windows build runs the path as Windows reads it: a drive (C:\x\vesk.exe) or
# UNC (\\server\share\vesk.exe) form. A cross build checks the file only where
# the host reaches it: drive Z:, which Wine maps to the host's root.
function(file_drop_check_windows_tool_path path)
  if(NOT path MATCHES "^[A-Za-z]:[\\/]" AND NOT path MATCHES "^[\\/][\\/][^\\/]+[\\/][^\\/]+")
    message(FATAL_ERROR "VESK_PATH must be an absolute Windows path, such as C:\\x\\vesk.exe "
                        "or \\\\server\\share\\vesk.exe (under Wine the host's / is Z:\\); got '${path}'")
  endif()
  # cmd.exe would read the arguments of a batch file as a command line of its own.
  if(path MATCHES "\\.[Bb][Aa][Tt]$" OR path MATCHES "\\.[Cc][Mm][Dd]$")
    message(FATAL_ERROR "VESK_PATH names a batch file ('${path}'): cmd.exe would parse its "
                        "arguments again, so the suite does not run one; give the vesk executable")
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    file(TO_CMAKE_PATH "${path}" file)
    file_drop_check_tool_file("${path}" "${file}")
  elseif(path MATCHES "^[Zz]:[\\/]")
    string(SUBSTRING "${path}" 2 -1 file)
    string(REPLACE "\\" "/" file "${file}")
    file_drop_check_tool_file("${path}" "${file}")
  else()
    message(STATUS "VESK_PATH '${path}' is not on drive Z: (the host's root under Wine), "
                   "so this cross build cannot check that it exists")
  endif()
endfunction()

# Set by the vesk preset, which exists to run another vesk: an empty VESK_PATH
# there is a forgotten variable, not a request for the stand-in.
if(FILE_DROP_VESK_FROM_ENVIRONMENT AND "${VESK_PATH}" STREQUAL "")
  message(FATAL_ERROR "The vesk preset runs the suite against the vesk that the environment "
                      "variable VESK_PATH names, and it is empty or unset. Run, for example: "
                      "VESK_PATH=/abs/path/to/vesk cmake --workflow --preset vesk")
endif()

# CMakeCache.txt cannot hold a line break: it keeps a value only up to the
# first one. So the last accepted path is also kept as hex, beside the form the
# cache gives back for it; while VESK_PATH still reads as that form, the path
# has not been changed and the hex copy is the whole of it.
if(DEFINED FILE_DROP_ACCEPTED_VESK_PATH
   AND "${VESK_PATH}" STREQUAL "${FILE_DROP_ACCEPTED_VESK_PATH}"
   AND NOT "${VESK_PATH}" STREQUAL "")
  # A path cut at a line break was checked whole when it was given.
  string(HEX "${VESK_PATH}" _as_cached_hex)
  if(_as_cached_hex STREQUAL FILE_DROP_ACCEPTED_VESK_PATH_HEX)
    file_drop_check_tool_path("${VESK_PATH}")
  endif()
  unset(_as_cached_hex)
  set(FILE_DROP_VESK_PATH_HEX "${FILE_DROP_ACCEPTED_VESK_PATH_HEX}")
elseif("${VESK_PATH}" STREQUAL "")
  set(FILE_DROP_VESK_PATH_HEX "")
else()
  file_drop_check_tool_path("${VESK_PATH}")
  string(HEX "${VESK_PATH}" FILE_DROP_VESK_PATH_HEX)
endif()

string(FIND "${VESK_PATH}" "\n" _line_break)
if(_line_break EQUAL -1)
  set(_as_cached "${VESK_PATH}")
else()
  string(SUBSTRING "${VESK_PATH}" 0 ${_line_break} _as_cached)
endif()
set(FILE_DROP_ACCEPTED_VESK_PATH "${_as_cached}" CACHE INTERNAL "VESK_PATH as the cache reads it back")
set(FILE_DROP_ACCEPTED_VESK_PATH_HEX "${FILE_DROP_VESK_PATH_HEX}" CACHE INTERNAL
    "The whole accepted VESK_PATH, in hex")
unset(_line_break)
unset(_as_cached)
