# Configures a scratch tree of this project and checks what configuring
# accepts, refuses and says.
#   cmake -D CHECK=<name> -D SOURCE_DIR=<dir> -D SCRATCH=<dir> -D CMAKE=<cmake>
#         -D GENERATOR=<generator> -D CXX=<compiler> -P check_configure.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# configure(<binary dir> [VESK_PATH <path>] <cmake arguments>...): sets status
# and output. The path is passed as one argument of its own: expanded among
# the others, a semicolon in it would split it.
function(configure binary_dir)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "VESK_PATH" "")
  if(DEFINED ARG_VESK_PATH)
    set(vesk_argument "-DVESK_PATH=${ARG_VESK_PATH}")
  else()
    set(vesk_argument "-UVESK_PATH")
  endif()
  execute_process(COMMAND "${CMAKE}" -S "${SOURCE_DIR}" -B "${binary_dir}" -G "${GENERATOR}"
                          "-DCMAKE_CXX_COMPILER=${CXX}" "${vesk_argument}" ${ARG_UNPARSED_ARGUMENTS}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result TIMEOUT 240)
  set(status "${result}" PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_success what)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: configuring failed (${status}):\n${output}")
  endif()
endfunction()

function(expect_failure what message_text)
  if(status EQUAL 0)
    message(FATAL_ERROR "${what}: configuring succeeded; it should fail")
  endif()
  # CMake wraps a long error message at spaces.
  string(REGEX REPLACE "[ \n]+" " " flat_output "${output}")
  string(REGEX REPLACE "[ \n]+" " " flat_text "${message_text}")
  string(FIND "${flat_output}" "${flat_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: the failure does not say \"${message_text}\":\n${output}")
  endif()
endfunction()

if(CHECK STREQUAL "without_optional_packages")
  # As on a machine with neither installed: everything but the project's own
  # tests and the benchmarks is there, and one line says what is not and why.
  # VESK_PATH set but empty means the stand-in built in the tree.
  configure("${SCRATCH}/tree" VESK_PATH "" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  expect_success("without GoogleTest and Google Benchmark")
  string(REGEX MATCHALL "-- Left out:[^\n]*" left_out "${output}")
  set(expected "-- Left out: the project's own tests (GoogleTest not found: libgtest-dev); the benchmarks (Google Benchmark not found: libbenchmark-dev)")
  if(NOT left_out STREQUAL expected)
    message(FATAL_ERROR "Expected the one line\n${expected}\ngot\n${left_out}")
  endif()
  execute_process(COMMAND "${CMAKE}" --build "${SCRATCH}/tree" --target help OUTPUT_VARIABLE targets)
  foreach(present file_drop_integration vesk)
    if(NOT targets MATCHES "(^|\n)${present}:")
      message(FATAL_ERROR "No target ${present} without the optional packages:\n${targets}")
    endif()
  endforeach()
  string(HEX "${SCRATCH}/tree/standin/vesk" standin_hex)
  file(READ "${SCRATCH}/tree/tests/file_drop_integration_generated/vesk_under_test.h" header)
  string(REGEX REPLACE "\\\\x" "" header_hex "${header}")
  if(NOT header_hex MATCHES "\"${standin_hex}\"")
    message(FATAL_ERROR "With VESK_PATH empty, the suite is not bound to the stand-in:\n${header}")
  endif()
  foreach(absent runner_tests run_to_completion_bench)
    if(targets MATCHES "(^|\n)${absent}:")
      message(FATAL_ERROR "Target ${absent} is still there without the optional packages")
    endif()
  endforeach()

elseif(CHECK STREQUAL "ci_requires_optional_packages")
  # CI must fail, not skip, when a package is missing: the ci preset makes each
  # find REQUIRED. Hiding the package is how this machine can lack it; CMake
  # then names the setting that made it required.
  foreach(package GTest benchmark)
    execute_process(COMMAND "${CMAKE}" --preset ci -S "${SOURCE_DIR}" -B "${SCRATCH}/${package}"
                            "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status TIMEOUT 240)
    expect_failure("ci preset without ${package}"
                   "find_package for module ${package} was made REQUIRED with CMAKE_REQUIRE_FIND_PACKAGE_${package}")
  endforeach()

elseif(CHECK STREQUAL "vesk_path_refused")
  set(tool_dir "${SCRATCH}/tools")
  file(MAKE_DIRECTORY "${tool_dir}")
  file(WRITE "${tool_dir}/not_executable" "#!/bin/sh\n")
  file(CHMOD "${tool_dir}/not_executable" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  # path | what the failure says. One tree: each row fails before anything is
  # built, and the cache left by one does not help the next.
  foreach(row IN ITEMS
      "relative/vesk|VESK_PATH must be an absolute path; got 'relative/vesk'"
      "${tool_dir}/missing|VESK_PATH names no executable file: '${tool_dir}/missing' does not exist"
      "${tool_dir}|VESK_PATH names no executable file: '${tool_dir}' is a directory"
      "${tool_dir}/not_executable|VESK_PATH names no executable file: '${tool_dir}/not_executable' is not executable")
    string(FIND "${row}" "|" bar)
    string(SUBSTRING "${row}" 0 ${bar} path)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${row}" ${after} -1 reason)
    configure("${SCRATCH}/tree" VESK_PATH "${path}")
    expect_failure("VESK_PATH=${path}" "${reason}")
  endforeach()

elseif(CHECK STREQUAL "odd_vesk_path_survives_reconfigure")
  # Every byte a path may hold reaches the generated header, also after a
  # reconfigure that reads VESK_PATH back from the cache (which keeps a value
  # only up to its first line break).
  set(tool_dir "${SCRATCH}/odd \\ \" ; \$ ' ` dir\nsecond line")
  set(tool "${tool_dir}/vesk")
  # Made by mkdir and cp: CMake's own file commands would split the path at
  # its semicolon or read its backslash as a separator.
  file(WRITE "${SCRATCH}/tool" "#!/bin/sh\n")
  file(CHMOD "${SCRATCH}/tool" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND mkdir -p -- "${tool_dir}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND cp -- "${SCRATCH}/tool" "${tool}" COMMAND_ERROR_IS_FATAL ANY)
  string(HEX "${tool}" hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(LENGTH "${tool}" length)
  set(declaration "inline constexpr std::string_view kVeskUnderTest{\"${escaped}\", ${length}};")
  set(header "${SCRATCH}/tree/tests/file_drop_integration_generated/vesk_under_test.h")

  configure("${SCRATCH}/tree" VESK_PATH "${tool}" -DBUILD_TESTING=OFF
            -DFILE_DROP_BUILD_BENCHMARKS=OFF)
  expect_success("an odd VESK_PATH")
  function(expect_declaration when)
    file(READ "${header}" text)
    string(FIND "${text}" "${declaration}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${when}: the header does not hold\n${declaration}\nit holds\n${text}")
    endif()
  endfunction()
  expect_declaration("after the first configure")
  execute_process(COMMAND "${CMAKE}" "${SCRATCH}/tree" OUTPUT_VARIABLE output ERROR_VARIABLE output
                  RESULT_VARIABLE status TIMEOUT 240)
  expect_success("reconfiguring from the cache")
  expect_declaration("after reconfiguring from the cache")

else()
  message(FATAL_ERROR "Unknown CHECK '${CHECK}'")
endif()
