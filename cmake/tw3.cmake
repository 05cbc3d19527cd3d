# One static library per source folder: every .cpp below it, public include root at the repo root.
set(TW3_WARNINGS -Wall -Wextra)

function(tw3_apply_sanitizers target)
  if(TW3_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  elseif(TW3_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
endfunction()

set(TW3_ALL_LIBRARIES "" CACHE INTERNAL "")

function(tw3_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;DEFS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${TW3_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFS})
    tw3_apply_sanitizers(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set(TW3_ALL_LIBRARIES ${TW3_ALL_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()

# Test files share one precompiled header of gtest, gmock and the standard headers nearly all of them use. It is
# built once, by an object library compiled with the test executables' own flags (position-independent
# executable code: a header precompiled for a library is refused by an executable).
set(TW3_TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <atomic> <cmath> <complex>
    <cstdint> <cstdio> <cstdlib> <cstring> <functional> <limits> <map> <memory> <set> <sstream> <string> <thread>
    <utility> <vector>)
# Off by default: a compile that reads a precompiled header is cached by ccache for its own build tree only, and
# the worktrees share one cache. CI starts from an empty cache and turns it on.
option(TW3_PRECOMPILED_HEADERS "Compile the tests and the GUI library with precompiled headers" OFF)

# A build may be limited to the test files defining the gtest suites a script runs: TW3_ONLY_TEST_SUITES is a
# regular expression a suite name starts with (empty: every test file). Files that define no test (fixtures,
# helpers) stay beside the files kept.
set(TW3_ONLY_TEST_SUITES "" CACHE STRING "Build only the test files defining a suite whose name starts with a match")

function(tw3_select_test_sources var)
  if(NOT TW3_ONLY_TEST_SUITES)
    return()
  endif()
  set(helpers "")
  set(kept "")
  foreach(file IN LISTS ${var})
    file(STRINGS ${file} tests REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\(")
    if(NOT tests)
      list(APPEND helpers ${file})
      continue()
    endif()
    foreach(line IN LISTS tests)
      if(line MATCHES "TEST(_F|_P)?[ \t]*\\([ \t]*(${TW3_ONLY_TEST_SUITES})")
        list(APPEND kept ${file})
        break()
      endif()
    endforeach()
  endforeach()
  # A folder with none of the suites builds nothing.
  if(kept)
    list(APPEND kept ${helpers})
  endif()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# ccache caches a compile that uses a precompiled header only when told the header's defines and times may
# differ; the launcher says so for the targets that use one.
function(tw3_precompiled_header_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
endfunction()

# Every test executable: the shared precompiled header, once the tests are configured.
function(tw3_test_executable target)
  if(NOT TW3_PRECOMPILED_HEADERS)
    return()
  endif()
  if(NOT TARGET tw3_test_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/tw3_test_pch.cpp "// The shared test header's own compile.\n")
    add_library(tw3_test_pch OBJECT ${CMAKE_BINARY_DIR}/tw3_test_pch.cpp)
    set_target_properties(tw3_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(tw3_test_pch PRIVATE -fPIE ${TW3_WARNINGS})
    target_link_libraries(tw3_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(tw3_test_pch PRIVATE ${TW3_TEST_PRECOMPILED_HEADERS})
    tw3_apply_sanitizers(tw3_test_pch)
    tw3_precompiled_header_launcher(tw3_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM tw3_test_pch)
  target_link_libraries(${target} PRIVATE GTest::gmock)
  tw3_precompiled_header_launcher(${target})
endfunction()
