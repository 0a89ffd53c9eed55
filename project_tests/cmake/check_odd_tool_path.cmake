# Runs one case of a suite bound to a vesk at an odd path, and checks the tool
# was started by exactly that path.
#   cmake -D SUITE=<suite> -D TOOL_HEX=<path in hex> -D RECORD=<file the tool writes> -P ...
cmake_minimum_required(VERSION 3.25)

# A record left by an earlier run must not pass for this one.
file(REMOVE "${RECORD}")
# The tool only records itself, so the case itself fails; its start is what
# is judged here.
execute_process(COMMAND "${SUITE}" --exact scan_emits_file_drop_event
                OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "The tool at the odd path was never started. The suite said:\n${output}")
endif()
file(READ "${RECORD}" started_as HEX)
if(NOT started_as STREQUAL TOOL_HEX)
  message(FATAL_ERROR "The tool was started as another path.\n expected (hex): ${TOOL_HEX}\n      got (hex): ${started_as}")
endif()
