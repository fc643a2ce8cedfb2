# One call per component, test executable or benchmark.

set(ZT_WARNINGS -Wall -Wextra)

# Headers that nearly every unit reaches, parsed once per target into a precompiled header.
# A header listed here that is not included today costs nothing but its own parse in the PCH.
set(ZT_PCH_HEADERS
  <algorithm> <array> <atomic> <cstdint> <cstring> <deque> <filesystem> <functional> <map>
  <memory> <mutex> <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility>
  <vector>
  <boost/date_time/posix_time/posix_time.hpp> <boost/format.hpp> <boost/optional.hpp>
  <boost/thread/mutex.hpp> <boost/thread/shared_mutex.hpp>)
set(ZT_TEST_PCH_HEADERS ${ZT_PCH_HEADERS} <gtest/gtest.h>)

# zt_precompile(target header...): a precompiled header for the target's C++ units when ZT_PCH is
# on. Off by default: with this compiler each target's header image costs more than it saves.
function(zt_precompile target)
  if(ZT_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zt_unity(target [batch]): compiles the target's units in batches, each batch one compiler run that
# parses the shared headers once. File-local names must therefore be unique within a target.
# A unit that must stay alone (very heavy, or macros that leak) is marked in its CMakeLists:
#   set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
function(zt_unity target)
  set(batch ${ZT_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(ZT_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

function(zt_apply_common target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${ZT_WARNINGS})
  if(ZT_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer -g)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  elseif(ZT_TSAN)
    target_compile_options(${target} PUBLIC -fsanitize=thread -g)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
endfunction()

# zt_add_component(Name [SOURCES ...] [DEPS ...])
# Without SOURCES, every .cpp below the component folder belongs to it.
function(zt_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zt_apply_common(${name})
  zt_precompile(${name} ${ZT_PCH_HEADERS})
  zt_unity(${name})
endfunction()

# zt_add_tests(Name [SOURCES ...] [EXCLUDE ...] DEPS ...): one GoogleTest executable per component.
# EXCLUDE names files (relative to the folder) that the glob must leave out, such as a unit built
# once in a library of its own.
function(zt_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT ARG_SOURCES)
    return()
  endif()
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^Zt" AND NOT TARGET ${dep})
      list(REMOVE_ITEM ARG_DEPS ${dep})
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZT_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    ZT_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  zt_apply_common(${name})
  # The test programs' own code compiles at -O1, which costs about a quarter less than -O2; the
  # libraries under test stay at -O2.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  zt_precompile(${name} ${ZT_TEST_PCH_HEADERS})
  zt_unity(${name} ${ZT_TEST_UNITY_BATCH})
  set(test_env "ZT_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  if(ZT_TSAN)
    # Races inside the C++ runtime that are not ours (see the file).
    list(APPEND test_env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "${test_env}")
endfunction()

# zt_add_benchmark(Name SOURCES ... DEPS ...)
function(zt_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  zt_apply_common(${name})
endfunction()
