find_package(GTest REQUIRED)
include(GoogleTest)

# tavolin_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT seconds, 300 unless given])
function(tavolin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # Listed when ctest starts rather than as a build step: a binary slow to start on a busy machine then cannot
  # fail the build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# For tests that start the real program: its path as TAVOLIN_HEADLESS_PATH, and built before the test.
function(tavolin_test_uses_headless name)
  target_compile_definitions(${name} PRIVATE TAVOLIN_HEADLESS_PATH="$<TARGET_FILE:tavolin-headless>")
  add_dependencies(${name} tavolin-headless)
endfunction()
