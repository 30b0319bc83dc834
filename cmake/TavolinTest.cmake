find_package(GTest REQUIRED)
include(GoogleTest)

# The tests' own code is compiled at -O1 with line tables only: at -O2 -g a batch of tests takes about two and a
# half times as long, most of it optimising and describing test bodies that run once. The libraries they test keep
# the build type's flags, so the code under test is the code that ships.
set(tavolin_test_flags $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)

# Every test target reuses one precompiled header of gtest, gmock, json and the common standard headers. It is
# made with no macro of its own (GTEST_HAS_PTHREAD comes with gtest to every test), so a test's own macros never
# make g++ refuse it.
set(tavolin_test_pch_source "${CMAKE_BINARY_DIR}/tavolin_test_pch.cpp")
if(NOT EXISTS "${tavolin_test_pch_source}")
  file(WRITE "${tavolin_test_pch_source}" "")
endif()
add_library(tavolin_test_pch STATIC "${tavolin_test_pch_source}")
set_target_properties(tavolin_test_pch PROPERTIES UNITY_BUILD OFF)
target_link_libraries(tavolin_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
# Some tests' libraries ask for -pthread (it defines _REENTRANT); every test and the header are compiled with it.
target_compile_options(tavolin_test_pch PRIVATE -pthread ${tavolin_test_flags})
target_precompile_headers(tavolin_test_pch PRIVATE
  <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional> <string> <string_view>
  <thread> <utility> <vector>)

# tavolin_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT seconds, 300 unless given])
function(tavolin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # A header g++ refuses (a macro of the target's own) is read as text: slower, never a failed build.
  target_compile_options(${name} PRIVATE -pthread -Wno-error=invalid-pch ${tavolin_test_flags})
  target_precompile_headers(${name} REUSE_FROM tavolin_test_pch)
  # Listed when ctest starts rather than as a build step: a binary slow to start on a busy machine then cannot
  # fail the build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# For tests that start the real program: its path as TAVOLIN_HEADLESS_PATH, and built before the test.
function(tavolin_test_uses_headless name)
  target_compile_definitions(${name} PRIVATE TAVOLIN_HEADLESS_PATH="$<TARGET_FILE:tavolin-headless>")
  add_dependencies(${name} tavolin-headless)
endfunction()
