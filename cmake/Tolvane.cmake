# Build helpers shared by every folder.
#
# tolvane_module(<target> [LABEL <label>] [EXCLUDE <regex>] [DEPS <targets...>]
#                 [TEST_DEPS <targets...>])
#   Builds the .cpp files of the calling folder (and of its internal/ subfolder) into one
#   static library, except *_test.cpp and main.cpp. The *_test.cpp files become one GoogleTest
#   program <target>_test, registered with CTest under the labels <label> and "unit", and a
#   dependency of the target unit_tests (so a build for the unit tests alone builds no more).
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Every test program starts without the TOLVANE_ variables of the shell that runs it.
add_library(tolvane_test_environment OBJECT ${PROJECT_SOURCE_DIR}/tests/clean_environment.cpp)

function(tolvane_module target)
  cmake_parse_arguments(M "" "LABEL;EXCLUDE" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL ${target})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|/main)\\.cpp$")
  if(M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*_test.cpp)
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${M_TEST_DEPS} tolvane_test_environment
                          GTest::gmock GTest::gtest_main)
    if(TOLVANE_THREAD_SAFETY)
      # Tests call baton-held functions from fixtures the analysis cannot follow; the lock
      # assertions check them at run time instead (debug and sanitizer builds).
      target_compile_options(${target}_test PRIVATE -Wno-thread-safety-analysis)
    endif()
    set_property(GLOBAL APPEND PROPERTY TOLVANE_UNIT_TESTS ${target}_test)
    add_test(NAME ${target}_test COMMAND ${target}_test)
    set_tests_properties(${target}_test PROPERTIES LABELS "${M_LABEL};unit"
                         ENVIRONMENT "TOLVANE_TEST_DATA=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
