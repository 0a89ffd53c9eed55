# What a Windows build accepts as VESK_PATH, checked without a Windows
# toolchain: VeskPath.cmake's check runs in a script that says it builds for
# Windows (cross, under Wine, as the windows preset does).
#   cmake -D MODULE=<cmake/VeskPath.cmake> -D SCRATCH=<dir> -P check_windows_vesk_path.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/tools/vesk.exe.d")
file(WRITE "${SCRATCH}/tools/vesk.exe" "")
# The scratch folder as Windows under Wine reaches it: Z: is the host's root.
string(REPLACE "/" "\\" z_tools "Z:${SCRATCH}/tools")

file(WRITE "${SCRATCH}/check.cmake" "
set(WIN32 1)
set(CMAKE_CROSSCOMPILING 1)
include([==[${MODULE}]==])
")

# path | what configuring prints (an empty reason: it is accepted)
foreach(row IN ITEMS
    "relative\\vesk.exe|VESK_PATH must be an absolute Windows path"
    "/unix/style/vesk|VESK_PATH must be an absolute Windows path"
    "C:\\x\\vesk.cmd|VESK_PATH names a batch file ('C:\\x\\vesk.cmd'): cmd.exe would parse its"
    "C:\\x\\VESK.BAT|VESK_PATH names a batch file"
    "${z_tools}\\missing.exe|VESK_PATH names no executable file: '${z_tools}\\missing.exe' does not exist"
    "${z_tools}\\vesk.exe.d|VESK_PATH names no executable file: '${z_tools}\\vesk.exe.d' is a directory"
    "${z_tools}\\vesk.exe|"
    "z:/${SCRATCH}/tools/vesk.exe|"
    "D:\\elsewhere\\vesk.exe|is not on drive Z: (the host's root under Wine), so this cross build cannot check"
    "\\\\server\\share\\vesk.exe|is not on drive Z:")
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} path)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${row}" ${after} -1 said)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DVESK_PATH=${path}" -P "${SCRATCH}/check.cmake"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " printed "${out}${err}")
  set(refused OFF)
  if(said MATCHES "^VESK_PATH ")
    set(refused ON)
  endif()
  if(refused AND status EQUAL 0)
    message(FATAL_ERROR "VESK_PATH=${path} was accepted; expected: ${said}")
  elseif(NOT refused AND NOT status EQUAL 0)
    message(FATAL_ERROR "VESK_PATH=${path} was refused:\n${printed}")
  endif()
  string(FIND "${printed}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "VESK_PATH=${path}: expected to read '${said}', got:\n${printed}")
  endif()
endforeach()
