# VESK_PATH: the absolute path of the vesk executable the suite runs, fixed at
# build time. Empty means the stand-in vesk built in this tree.
# A STRING, not a FILEPATH: CMake would silently make a relative FILEPATH
# absolute against the current directory, and a relative path is an error.
set(VESK_PATH "" CACHE STRING
    "Absolute path of the vesk executable under test (empty: the stand-in built here)")

if(VESK_PATH STREQUAL "")
  set(FILE_DROP_VESK "$<TARGET_FILE:vesk>")
  set(FILE_DROP_VESK_DEPENDS vesk)
else()
  if(NOT IS_ABSOLUTE "${VESK_PATH}")
    message(FATAL_ERROR "VESK_PATH must be an absolute path; got '${VESK_PATH}'")
  endif()
  if(NOT EXISTS "${VESK_PATH}")
    message(FATAL_ERROR "VESK_PATH names no executable file: '${VESK_PATH}' does not exist")
  endif()
  if(IS_DIRECTORY "${VESK_PATH}")
    message(FATAL_ERROR "VESK_PATH names no executable file: '${VESK_PATH}' is a directory")
  endif()
  execute_process(COMMAND test -x "${VESK_PATH}" RESULT_VARIABLE _vesk_not_executable)
  if(NOT _vesk_not_executable EQUAL 0)
    message(FATAL_ERROR "VESK_PATH names no executable file: '${VESK_PATH}' is not executable")
  endif()
  set(FILE_DROP_VESK "${VESK_PATH}")
  set(FILE_DROP_VESK_DEPENDS "")
endif()
