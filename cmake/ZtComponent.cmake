# One call per component, test executable or benchmark.

set(ZT_WARNINGS -Wall -Wextra)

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
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zt_apply_common(${name})
endfunction()

# zt_add_tests(Name [SOURCES ...] DEPS ...): one GoogleTest executable per component.
function(zt_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZT_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    ZT_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  zt_apply_common(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZT_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

# zt_add_benchmark(Name SOURCES ... DEPS ...)
function(zt_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  zt_apply_common(${name})
endfunction()
