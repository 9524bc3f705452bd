# The standard library and the JSON tree are a large part of what each of our sources parses:
# they are parsed once per build, into a header every library and program of ours reuses.
# Sources still include what they use; the fuzz build, which has no precompiled headers,
# checks that they do.
add_library(hl_project_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
target_link_libraries(hl_project_headers PRIVATE PkgConfig::JSONCPP)
target_precompile_headers(hl_project_headers PRIVATE
  <json/value.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <unordered_map> <unordered_set> <utility>
  <variant> <vector>)

# hl_use_project_headers(TARGET): compiles TARGET's sources with the precompiled header above.
function(hl_use_project_headers target)
  target_precompile_headers(${target} REUSE_FROM hl_project_headers)
endfunction()

# hl_library(NAME SOURCES ... [DEPENDS ...] [WITHOUT_JSON_TREE] [TEST_CODE]): one static library
# per source folder. WITHOUT_JSON_TREE: a library that must not see the JSON tree library gets
# no precompiled header. TEST_CODE: a library of the tests, compiled as they are.
function(hl_library name)
  cmake_parse_arguments(ARG "WITHOUT_JSON_TREE;TEST_CODE" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  if(ARG_TEST_CODE)
    hl_test_code(${name})
  elseif(NOT ARG_WITHOUT_JSON_TREE)
    hl_use_project_headers(${name})
  endif()
endfunction()

# hl_core_sources(SOURCES ... [DEPENDS ...]): a folder's part of hl_core; DEPENDS names what the
# folder uses from the libraries below hl_core.
function(hl_core_sources)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  target_sources(hl_core PRIVATE ${ARG_SOURCES})
  target_link_libraries(hl_core PUBLIC ${ARG_DEPENDS})
endfunction()

# End-to-end test processes enter a network of their own where the kernel lets them (see
# tests/e2e/harness/PrivateNetwork.h); there the port lock is theirs alone and they run in
# parallel. Elsewhere CTest queues them on their lock.
execute_process(COMMAND unshare --user --net true RESULT_VARIABLE private_network_probe OUTPUT_QUIET ERROR_QUIET)
if(private_network_probe STREQUAL "0")
  set(HL_PRIVATE_TEST_NETWORK ON)
else()
  set(HL_PRIVATE_TEST_NETWORK OFF)
endif()

# Test code is compiled without optimisation: it runs for moments, and optimising GoogleTest's
# expansions nearly doubles a test source's compile time. The libraries under test keep the
# build's own flags.
set(HL_TEST_COMPILE_OPTIONS -O0)
# Nor does test code carry the undefined-behaviour checks: they are what the daemon and its
# libraries are run for, and in GoogleTest's expansions they add a third to a test source's
# compile time while checking only the tests themselves. The address checks stay: a test that
# reads freed memory of the code under test must fail.
if(HL_SANITIZE MATCHES "undefined")
  list(APPEND HL_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()

# The libraries every test source parses (GoogleTest, both JSON libraries, the standard library)
# are half of a test source's compile time: they are parsed once, into a header that every test
# reuses. Tests still include what they use (-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds
# without it, to check). The benchmarks' share of test code, the support library and harness, too.
if(HL_BUILD_TESTS OR HL_BUILD_BENCHMARKS)
  add_library(hl_test_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
  target_link_libraries(hl_test_headers PRIVATE GTest::gtest PkgConfig::JSONCPP nlohmann_json::nlohmann_json)
  target_compile_options(hl_test_headers PRIVATE ${HL_TEST_COMPILE_OPTIONS})
  target_precompile_headers(hl_test_headers PRIVATE
    <gtest/gtest.h> <json/value.h> <nlohmann/json.hpp>
    <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <thread>
    <vector> "${CMAKE_SOURCE_DIR}/tests/support/JsonInstances.h")
  # The members of nlohmann's JSON type that the header above declares, compiled once.
  add_library(hl_test_json STATIC ${CMAKE_SOURCE_DIR}/tests/support/JsonInstances.cpp)
  target_link_libraries(hl_test_json PUBLIC nlohmann_json::nlohmann_json)
  target_compile_options(hl_test_json PRIVATE ${HL_TEST_COMPILE_OPTIONS})
endif()

# hl_test_code(TARGET): compiles TARGET's sources as test code, with the tests' precompiled header.
# A target of several sources is compiled as a few combined sources: each source of its own
# would load the large precompiled header and instantiate GoogleTest's templates again. Sources
# so combined are included by the combined one, where GCC takes a fixture in an anonymous
# namespace for a type a header gives away; names at file scope of a target's sources differ.
function(hl_test_code target)
  target_compile_options(${target} PRIVATE ${HL_TEST_COMPILE_OPTIONS})
  if(TARGET hl_test_headers)
    target_precompile_headers(${target} REUSE_FROM hl_test_headers)
    target_link_libraries(${target} PRIVATE hl_test_json)
  endif()
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Each test's runner (cmake/RunTestGroup.sh) adds the cases that skipped to this log: a CTest run
# removes it first and ends by naming and counting them (cmake/ReportSkippedCases.cmake), as
# CTest's own lines show a test of skipped cases as passed.
set(HL_SKIP_LOG "${CMAKE_BINARY_DIR}/SkippedCases.log")
if(HL_BUILD_TESTS)
  file(WRITE "${CMAKE_BINARY_DIR}/CTestCustom.cmake"
    "set(CTEST_CUSTOM_PRE_TEST [==[\"${CMAKE_COMMAND}\" -E rm -f \"${HL_SKIP_LOG}\"]==])\n"
    "set(CTEST_CUSTOM_POST_TEST [==[\"${CMAKE_COMMAND}\" \"-DHL_SKIP_LOG=${HL_SKIP_LOG}\" "
    "-P \"${CMAKE_CURRENT_LIST_DIR}/ReportSkippedCases.cmake\"]==])\n")
endif()

# hl_test(NAME SOURCES ... [DEPENDS ...] [LABELS ...] [LOCK resource] [ALONE Suite.Case ...]):
# one GoogleTest executable; each of its suites becomes a CTest test named after it, or each
# case one named Suite.Case where the labels hold "faults" or "slow".
# LABELS: "unit" (default), "e2e" (starts a broker, the daemon or the service container, or serves
# the app's port: the only tests the test command runs a second time when they fail), "slow",
# "threads" (also run under TSan), "faults" (the daemon under a fault at each point of an
# operation in turn: a storage fault, a kill, the radio module hanging; left out of the board's
# run, scripts/test-armhf.sh, and its build, HL_BUILD_FAULT_TESTS=OFF).
# LOCK: a CTest RESOURCE_LOCK, e.g. "port1989" for tests that use the app endpoint.
# ENVIRONMENT: NAME=value entries the tests run with.
# ALONE: cases that are CTest tests of their own, each in a process of its own: those that only
# check what they are for where no other case of the process came first.
function(hl_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;DEPENDS;LABELS;ENVIRONMENT;ALONE" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if("faults" IN_LIST ARG_LABELS AND NOT HL_BUILD_FAULT_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  hl_test_code(${name})
  set(properties "LABELS \"${ARG_LABELS}\"")
  if(ARG_LOCK AND NOT HL_PRIVATE_TEST_NETWORK)
    string(APPEND properties " RESOURCE_LOCK \"${ARG_LOCK}\"")
  endif()
  if(ARG_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT \"${ARG_ENVIRONMENT}\"")
  endif()
  # A test that faults each write of many operations in turn runs for minutes, far longer on two
  # loaded cores: it is not held to the test command's time-out of the others.
  if("faults" IN_LIST ARG_LABELS)
    set(timeout 1800)
  else()
    set(timeout 600)
  endif()
  # CTest starts the tests it expects to take longest first, so that a run of many at once does
  # not end on one long test begun last. Its record of past runs is missing in a new build
  # folder, as in each CI run: there it goes by these costs of a case, from the labels.
  if("faults" IN_LIST ARG_LABELS)
    set(case_cost 1000)
  elseif("slow" IN_LIST ARG_LABELS)
    set(case_cost 300)
  elseif("e2e" IN_LIST ARG_LABELS)
    set(case_cost 30)
  else()
    set(case_cost 1)
  endif()
  # A suite's cases run in one process (cmake/TestGroups.cmake), but those of a program whose
  # every case is a daemon under faults or long clocks: those run side by side.
  if("faults" IN_LIST ARG_LABELS OR "slow" IN_LIST ARG_LABELS)
    set(by_case ON)
  else()
    set(by_case OFF)
  endif()
  set(includer "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${includer}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  set(HL_PROGRAM [==[$<TARGET_FILE:${name}>]==])
  set(HL_EMULATOR [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
  set(HL_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  set(HL_LIST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake]==])
  set(HL_CASES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.txt]==])
  set(HL_BY_CASE ${by_case})
  set(HL_ALONE [==[${ARG_ALONE}]==])
  set(HL_CASE_COST ${case_cost})
  set(HL_TIMEOUT ${timeout})
  set(HL_RUNNER [==[${CMAKE_SOURCE_DIR}/cmake/RunTestGroup.sh]==])
  set(HL_SKIP_LOG [==[${HL_SKIP_LOG}]==])
  set(HL_PROPERTIES [==[${properties}]==])
  set(HL_INCLUDER [==[${includer}]==])
  include([==[${CMAKE_SOURCE_DIR}/cmake/TestGroups.cmake]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${includer}")

  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY HL_THREAD_TESTS ${name})
  endif()
endfunction()

# hl_benchmark(NAME SOURCES ... [DEPENDS ...]): built, never run by CI.
# A sanitizer tree builds the benchmarks to show that they compile, warnings failing them as
# anywhere; run there, they would measure the sanitizers. Their own sources are compiled at the
# tree's optimisation, so the optimiser's warnings still come, but without the sanitizers' checks,
# which more than double a benchmark source's compile time; the libraries they link keep them.
function(hl_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT HL_BENCHMARKS_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  if(HL_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  set_property(GLOBAL APPEND PROPERTY HL_BENCHMARKS ${name})
endfunction()
