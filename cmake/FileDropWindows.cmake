# The Windows build: the suite, its runner and the stand-in vesk, and the
# project's tests of them that are about behaviour. What is not ported yet is
# named at configure time.

# SQLite: a native build takes the system's (MSYS2 and vcpkg ship it). Debian
# has no MinGW SQLite, so a cross build compiles SQLite's own amalgamation,
# which scripts/windows-deps.sh fetches and checks.
add_library(sqlite3_library INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(FILE_DROP_SQLITE_AMALGAMATION "${CMAKE_BINARY_DIR}/_deps/sqlite3" CACHE PATH
      "Folder holding SQLite's amalgamation (sqlite3.c, sqlite3.h) for the cross build")
  if(NOT EXISTS "${FILE_DROP_SQLITE_AMALGAMATION}/sqlite3.c"
     OR NOT EXISTS "${FILE_DROP_SQLITE_AMALGAMATION}/sqlite3.h")
    message(FATAL_ERROR "No SQLite amalgamation in ${FILE_DROP_SQLITE_AMALGAMATION}: "
                        "run scripts/windows-deps.sh first")
  endif()
  enable_language(C)
  add_library(sqlite3_amalgamation STATIC "${FILE_DROP_SQLITE_AMALGAMATION}/sqlite3.c")
  target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${FILE_DROP_SQLITE_AMALGAMATION}")
  target_compile_definitions(sqlite3_amalgamation PRIVATE SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION
                                                          SQLITE_DEFAULT_FOREIGN_KEYS=1)
  # Third-party code: built as shipped, without the project's warnings.
  target_compile_options(sqlite3_amalgamation PRIVATE -w)
  target_link_libraries(sqlite3_library INTERFACE sqlite3_amalgamation)
else()
  find_package(SQLite3 REQUIRED)
  target_link_libraries(sqlite3_library INTERFACE SQLite::SQLite3)
endif()

# Every program static, so that it runs without MinGW's runtime DLLs beside
# it (the project's tests as much as the suite and the stand-in).
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")
function(file_drop_static_executable target)
endfunction()

# GoogleTest: a cross build compiles the sources Debian's googletest package
# installs; a native build looks for an installed one.
set(_left_out "the suite's interrupts tests" "the fixtures' POSIX-only tests"
              "the fault matrix's diagnosis tests" "the benchmarks")
set(_windows_gtest OFF)
if(BUILD_TESTING)
  set(FILE_DROP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources for a cross build")
  if(CMAKE_CROSSCOMPILING AND EXISTS "${FILE_DROP_GOOGLETEST_SOURCE}/CMakeLists.txt")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory("${FILE_DROP_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/_deps/googletest"
                     EXCLUDE_FROM_ALL SYSTEM)
    set(_windows_gtest ON)
  else()
    find_package(GTest)
    set(_windows_gtest ${GTest_FOUND})
  endif()
  if(NOT _windows_gtest)
    list(APPEND _left_out "the project's own tests (GoogleTest not found)")
  endif()
endif()
list(JOIN _left_out ", " _left_out)
message(STATUS "Windows: left out (not ported yet): ${_left_out}")

include(FileDropSuite)
enable_testing()
add_subdirectory(win32)
add_subdirectory(utf8)
add_subdirectory(sqlite)
add_subdirectory(standin)
add_subdirectory(runner)
add_subdirectory(tests)

# The stand-in answers under Windows (or Wine) at all.
add_test(NAME standin.windows.help COMMAND vesk --help)
set_tests_properties(standin.windows.help PROPERTIES PASS_REGULAR_EXPRESSION "usage: vesk poll AGENT listen")
if(_windows_gtest)
  include(ProjectGTest)
  add_subdirectory(project_tests/standin_windows)
  add_subdirectory(project_tests/support)
  add_subdirectory(project_tests/utf8)
  add_subdirectory(project_tests/runner)
  add_subdirectory(project_tests/fixtures)
  add_subdirectory(project_tests/platform)
  add_subdirectory(project_tests/suite)
endif()
