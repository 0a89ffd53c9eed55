# Registers a suite's cases as CTest does after a build, in a scratch tree, and
# checks what CTest makes of them: one test per case, the disabled ones skipped
# with their reasons, one case selected by -R.
#   cmake -D SUITE=<suite> -D CTEST=<ctest> -D SCRATCH=<dir> -D DISCOVER=<script> -P ...
cmake_minimum_required(VERSION 3.25)

set(cases
  psyche_download_appends_both_pending_when_both_exist
  psyche_download_appends_pending_commune
  scan_emits_file_drop_event
  signoff_listener_exits_zero
  stale_signoff_md_does_not_kill_fresh_live_start
  wrapper_consume_happy_path
  wrapper_kind_validation_rejects_rogue_kind
  wrapper_path_validation_rejects_non_claude_dir
  wrapper_retains_on_exit_nonzero)
# One variable per reason: a reason holds a semicolon, which a list would split on.
set(reason_wrapper_consume_happy_path
    "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract locked by Plan 02 file_drop_handler_tests (unit)")
set(reason_wrapper_kind_validation_rejects_rogue_kind
    "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H")
set(reason_wrapper_path_validation_rejects_non_claude_dir
    "path containment canonically covered by Plan 02 file_drop_handler_tests::G")
set(reason_wrapper_retains_on_exit_nonzero
    "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision locked by Plan 02 unit tests")
set(disabled wrapper_consume_happy_path wrapper_kind_validation_rejects_rogue_kind
             wrapper_path_validation_rejects_non_claude_dir wrapper_retains_on_exit_nonzero)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" -D "SUITE=${SUITE}" -D "OUTPUT=${SCRATCH}/cases.cmake"
                        -D "LABELS=file_drop" -D "TIMEOUT=60" -P "${DISCOVER}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Discovery failed:\n${errors}")
endif()
file(WRITE "${SCRATCH}/CTestTestfile.cmake" "include(cases.cmake)\n")

# The tests CTest knows, from its own JSON listing.
function(registered_tests out)
  execute_process(COMMAND "${CTEST}" --test-dir "${SCRATCH}" --show-only=json-v1 ${ARGN}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest --show-only failed (${status})")
  endif()
  string(JSON count LENGTH "${listing}" tests)
  set(names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${listing}" tests ${i} name)
      list(APPEND names ${name})
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

registered_tests(all_tests -L file_drop)
list(SORT all_tests)
if(NOT all_tests STREQUAL cases)
  message(FATAL_ERROR "CTest registered [${all_tests}]\nexpected [${cases}]")
endif()

registered_tests(selected -R scan_emits)
if(NOT selected STREQUAL "scan_emits_file_drop_event")
  message(FATAL_ERROR "ctest -R scan_emits selected [${selected}], not the one case")
endif()

# One enabled case and the four disabled ones, run through CTest.
execute_process(COMMAND "${CTEST}" --test-dir "${SCRATCH}" -R "scan_emits|^wrapper_"
                        --output-junit "${SCRATCH}/junit.xml"
                OUTPUT_VARIABLE summary ERROR_VARIABLE summary RESULT_VARIABLE status TIMEOUT 100)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest failed (${status}):\n${summary}")
endif()
file(READ "${SCRATCH}/junit.xml" junit)
string(REGEX MATCHALL "<testcase " testcases "${junit}")
list(LENGTH testcases testcase_count)
if(NOT testcase_count EQUAL 5)
  message(FATAL_ERROR "The JUnit report holds ${testcase_count} testcases, not 5:\n${junit}")
endif()
if(NOT summary MATCHES "scan_emits_file_drop_event [.]+ +Passed")
  message(FATAL_ERROR "scan_emits_file_drop_event did not pass:\n${summary}")
endif()
foreach(case IN LISTS disabled)
  if(NOT summary MATCHES "${case} [.]+[*]+Skipped")
    message(FATAL_ERROR "${case} is not reported skipped:\n${summary}")
  endif()
  # The JUnit report keeps each test's output; the runner's line carries the reason.
  string(FIND "${junit}" "test ${case} ... ignored, ${reason_${case}}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "No ignored line with the exact reason for ${case} in:\n${junit}")
  endif()
endforeach()
