# hl_library(NAME SOURCES ... [DEPENDS ...]): one static library per source folder.
function(hl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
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

# hl_test(NAME SOURCES ... [DEPENDS ...] [LABELS ...] [LOCK resource]):
# one GoogleTest executable; every test case becomes a CTest test.
# LABELS: "unit" (default), "e2e" (starts a broker, the daemon or the service container, or serves
# the app's port: the only tests the test command runs a second time when they fail), "slow",
# "threads" (also run under TSan).
# LOCK: a CTest RESOURCE_LOCK, e.g. "port1989" for tests that use the app endpoint.
function(hl_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;DEPENDS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${HL_TEST_COMPILE_OPTIONS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)

  # Test properties given to gtest_discover_tests lose the inner separators of a list value, so
  # a script run after the discovery sets them on every test it found.
  set(properties "LABELS \"${ARG_LABELS}\"")
  if(ARG_LOCK AND NOT HL_PRIVATE_TEST_NETWORK)
    string(APPEND properties " RESOURCE_LOCK \"${ARG_LOCK}\"")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})

  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY HL_THREAD_TESTS ${name})
  endif()
endfunction()

# hl_benchmark(NAME SOURCES ... [DEPENDS ...]): built, never run by CI.
function(hl_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY HL_BENCHMARKS ${name})
endfunction()
