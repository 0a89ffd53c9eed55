# The suite and the stand-in vesk are linked statically, as static PIE (so
# their addresses stay randomised), where the toolchain can. A dynamically
# linked C++ program here spends about 3 ms of every start loading and
# relocating libstdc++ and SQLite: the suite pays that once per run, and
# every case pays it again for each start of the stand-in.
#
# Sanitizer builds, and toolchains without the static libraries (libc.a,
# libstdc++.a, libsqlite3.a), link dynamically as before.
#
# Sets SQLITE3_LIBRARY_TARGET: the SQLite every target links (the static
# archive when linking statically, so the static executables can take it),
# and defines file_drop_static_executable(<target>).
include(CheckCXXSourceCompiles)

option(FILE_DROP_STATIC_LINK "Link the suite and the stand-in vesk statically (static PIE)" ON)

set(_static_link OFF)
if(FILE_DROP_STATIC_LINK)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    message(STATUS "Static linking: off (sanitizers need their dynamic runtime)")
  else()
    find_library(FILE_DROP_SQLITE3_ARCHIVE NAMES libsqlite3.a)
    if(FILE_DROP_SQLITE3_ARCHIVE)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
      set(CMAKE_REQUIRED_LIBRARIES ${FILE_DROP_SQLITE3_ARCHIVE} Threads::Threads)
      set(CMAKE_REQUIRED_QUIET ON)
      check_cxx_source_compiles([[
        #include <sqlite3.h>
        #include <thread>
        int main() { std::thread([] {}).join(); return sqlite3_libversion_number() > 0 ? 0 : 1; }
      ]] FILE_DROP_CAN_LINK_STATIC_PIE)
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      unset(CMAKE_REQUIRED_LIBRARIES)
      unset(CMAKE_REQUIRED_QUIET)
      if(FILE_DROP_CAN_LINK_STATIC_PIE)
        set(_static_link ON)
      endif()
    endif()
    if(NOT _static_link)
      message(STATUS "Static linking: off (no static libc, libstdc++ or libsqlite3 to link)")
    endif()
  endif()
endif()

add_library(sqlite3_library INTERFACE)
if(_static_link)
  target_link_libraries(sqlite3_library INTERFACE ${FILE_DROP_SQLITE3_ARCHIVE})
  target_include_directories(sqlite3_library INTERFACE ${SQLite3_INCLUDE_DIRS})
else()
  target_link_libraries(sqlite3_library INTERFACE SQLite::SQLite3)
endif()

function(file_drop_static_executable target)
  if(_static_link)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
