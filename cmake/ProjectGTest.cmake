# project_gtest(<target> PREFIX <prefix> [TIMEOUT <s>] [LABELS <label>...])
#
# Registers a GoogleTest binary of the project's own tests with CTest. Where
# the binary runs natively, each test case is a CTest test of its own
# (<prefix><suite>.<case>). In a cross build every start of the binary is a
# start of the emulator (Wine), so the whole binary is one CTest test,
# <prefix>windows, and its output names each case; TIMEOUT is then the whole
# binary's.
include(GoogleTest)

function(project_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PREFIX;TIMEOUT" "LABELS")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${ARG_PREFIX}windows COMMAND ${target})
    set_tests_properties(${ARG_PREFIX}windows PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
      set_tests_properties(${ARG_PREFIX}windows PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
      list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES ${properties})
  endif()
endfunction()

# The path of a target's program as a test hands it to another Windows
# program: under Wine the host's root is drive Z:.
function(project_test_program_path out target)
  set(path "$<TARGET_FILE:${target}>")
  if(CMAKE_CROSSCOMPILING)
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
