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
  # A build of the fuzz harnesses alone compiles only the files they reach of the libraries they link
  # (fuzz/library_sources.cmake); the others it never builds.
  if(DEFINED TW3_FUZZ_LIBRARY_SOURCES)
    set(kept "")
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
      if(relative IN_LIST TW3_FUZZ_LIBRARY_SOURCES)
        list(APPEND kept ${source})
      endif()
    endforeach()
    if(kept)
      set(sources ${kept})
    endif()
  endif()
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

# Test objects cost most of a cold build. A suite's test files compile in batches: one compiler run per few
# files parses the gtest and project headers once for all of them. A batch includes its files by their path
# below the source tree, so it is the same file in every checkout (and ccache shares it). Names a test file
# keeps to itself must therefore be unique within its suite. Test objects get line tables only (sanitizer
# reports and backtraces still name function, file and line) and -Og, which compiles in half the time of -O1 and
# still keeps sanitized runs quick: the work a test waits on is in the libraries, built at the build type's level.
option(TW3_TEST_BATCHES "Compile each test suite's files in batches" ON)
set(TW3_TEST_BATCH_SIZE 8 CACHE STRING "Test files per batch")

# Sets var to the files that compile the sources given: the batches, or the sources themselves.
function(tw3_test_batches var target)
  set(sources ${ARGN})
  if(NOT TW3_TEST_BATCHES OR TW3_TEST_BATCH_SIZE LESS 2)
    set(${var} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(batches "")
  set(content "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    list(LENGTH sources total)
    math(EXPR seen "${index} * ${TW3_TEST_BATCH_SIZE} + ${count}")
    if(count EQUAL TW3_TEST_BATCH_SIZE OR seen EQUAL total)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${index}.cpp)
      file(GENERATE OUTPUT ${batch} CONTENT "${content}")
      list(APPEND batches ${batch})
      set(content "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${var} ${batches} PARENT_SCOPE)
endfunction()

# A suite whose tests read what their windows show: ctest runs suites side by side, and on one shared display
# another suite's window, made at the same place, would cover them. Each process of the suite shows its
# windows on an X server of its own, which every child it starts inherits.
function(tw3_test_own_display target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/display/own_display.cpp)
endfunction()

function(tw3_test_objects target)
  target_compile_options(${target} PRIVATE ${TW3_WARNINGS} -Og -g1)
  if(TW3_TEST_BATCHES)
    # A class of a batched file counts as one from a header, so one holding a file's own type would be warned of.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# Each gtest suite of a test executable runs as one CTest test, in one process: a sanitized executable takes a
# good part of a second of CPU to start and to check for leaks at exit, which once per test was a large share
# of a CI run. The suites are listed from the executable after each link, like gtest_discover_tests does with
# tests; FILTER selects the tests (a gtest filter), PROPERTIES are set on every suite's test. A suite's cost is
# its number of tests, so that on a first run the big suites start first. PER_TEST gives each test a process
# of its own, for tests that only hold in a fresh one.
set(TW3_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/tw3_list_test_suites.cmake)

function(tw3_add_test_suites target)
  cmake_parse_arguments(ARG "PER_TEST" "PREFIX;FILTER" "PROPERTIES" ${ARGN})
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  get_property(index TARGET ${target} PROPERTY TW3_SUITE_LISTS)
  if(NOT index)
    set(index 0)
  endif()
  math(EXPR next "${index} + 1")
  set_property(TARGET ${target} PROPERTY TW3_SUITE_LISTS ${next})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${index}.txt)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${index}.cmake)
  add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS ${list_file}
                     COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D FILTER=${ARG_FILTER}
                             -D PER_TEST=${ARG_PER_TEST} -D OUT=${list_file} -P ${TW3_LIST_TEST_SUITES}
                     VERBATIM)
  set(properties "")
  foreach(item IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [[${item}]]")
  endforeach()
  set(exe $<TARGET_FILE:${target}>)
  set(directory ${CMAKE_CURRENT_BINARY_DIR})
  set(prefix ${ARG_PREFIX})
  string(CONFIGURE [==[
if(EXISTS [[@list_file@]])
  file(STRINGS [[@list_file@]] suites)
  foreach(line IN LISTS suites)
    string(REGEX MATCH "^([^ ]+) ([0-9]+) (.*)$" matched "${line}")
    add_test("@prefix@${CMAKE_MATCH_1}" [[@exe@]] "--gtest_filter=${CMAKE_MATCH_3}")
    set_tests_properties("@prefix@${CMAKE_MATCH_1}" PROPERTIES WORKING_DIRECTORY [[@directory@]]
                         COST ${CMAKE_MATCH_2}@properties@)
  endforeach()
else()
  add_test(@target@_NOT_BUILT @target@_NOT_BUILT)
endif()
]==] content @ONLY)
  file(GENERATE OUTPUT ${include_file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
