# Run by CTest before the tests (hl_test in HlTargets.cmake writes the file that includes it, with
# the variables below): lists the cases of one GoogleTest program, once after each build of it,
# and adds its CTest tests. A test runs the cases of one suite in one process: a process of its
# own for every case would start the program, its sanitizer's runtime or the emulator, and its
# fixtures' shared parts once per case, several times the work of most cases themselves. A
# program that HL_BY_CASE names (its cases are long, each a daemon under faults for minutes)
# gets a test per case, so that they run side by side, and so does each case HL_ALONE names (one
# that only checks what it is for in a process no other case used first). Each test is run by
# cmake/RunTestGroup.sh, which holds it to account for every case this listing gave it.
#   HL_PROGRAM        the test program
#   HL_EMULATOR       what runs it (the cross build's emulator), or empty
#   HL_WORKING_DIR    where it runs
#   HL_LIST_FILE      the CTest file this writes and then includes
#   HL_CASES_FILE     the file this writes for the runner: "TEST Suite.Case" for each case
#   HL_BY_CASE        ON: a test per case; otherwise a test per suite
#   HL_ALONE          the cases (Suite.Case) that are tests of their own
#   HL_CASE_COST      the COST of one case; a suite's test costs as much as its cases
#   HL_TIMEOUT        the seconds the runner gives a test's cases together; CTest's own time-out
#                     is a little longer, so the runner's comes first and names the case
#   HL_RUNNER         cmake/RunTestGroup.sh
#   HL_SKIP_LOG       where the runner adds the skipped cases, for the end of the CTest run
#   HL_PROPERTIES     the tests' other properties, as set_tests_properties takes them
#   HL_INCLUDER       the file that includes this one: the list is made again when it changed

# hl_claim_test_name(NAME): CTest keeps one of two tests of a name, so a suite's name in a
# second program would drop the other's cases without a word: it fails the listing instead.
function(hl_claim_test_name name)
  get_property(names GLOBAL PROPERTY HL_TEST_NAMES)
  list(FIND names "${name}" claimed)
  if(NOT claimed EQUAL -1)
    message(FATAL_ERROR "two test programs have a suite named ${name}: rename one")
  endif()
  set_property(GLOBAL APPEND PROPERTY HL_TEST_NAMES "${name}")
endfunction()

# hl_add_group(NAME FILTER CASES...): one test that runs the cases FILTER selects, CASES.
function(hl_add_group name filter)
  list(LENGTH ARGN count)
  math(EXPR cost "${HL_CASE_COST} * ${count}")
  math(EXPR ctest_timeout "${HL_TIMEOUT} + 30")
  string(APPEND script
    "hl_claim_test_name([==[${name}]==])\n"
    "add_test([==[${name}]==] bash [==[${HL_RUNNER}]==] [==[${HL_CASES_FILE}]==] [==[${name}]==] ${HL_TIMEOUT} "
    "[==[${HL_SKIP_LOG}]==] [==[${filter}]==] ${emulator} [==[${HL_PROGRAM}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${HL_WORKING_DIR}]==] "
    "COST ${cost} TIMEOUT ${ctest_timeout} ${HL_PROPERTIES})\n")
  foreach(case IN LISTS ARGN)
    string(APPEND cases_of_tests "${name} ${case}\n")
  endforeach()
  set(script "${script}" PARENT_SCOPE)
  set(cases_of_tests "${cases_of_tests}" PARENT_SCOPE)
endfunction()

# hl_add_suite(): the test of the suite's cases that have none of their own, in one process.
macro(hl_add_suite)
  if(NOT suite_cases STREQUAL "")
    set(filter "${suite}.*")
    if(NOT suite_alone STREQUAL "")
      list(JOIN suite_alone ":" excluded)
      string(APPEND filter "-${excluded}")
    endif()
    hl_add_group("${suite}" "${filter}" ${suite_cases})
  endif()
  set(suite_cases "")
  set(suite_alone "")
endmacro()

function(hl_write_test_list)
  execute_process(COMMAND ${HL_EMULATOR} "${HL_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${HL_WORKING_DIR}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HL_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  set(emulator "")
  foreach(part IN LISTS HL_EMULATOR)
    string(APPEND emulator "[==[${part}]==] ")
  endforeach()
  # "Suite." (a parameterised one "Prefix/Suite.", a typed one with "  # TypeParam = ...") and
  # below it "  Case" (a parameterised one "  Case/0  # GetParam() = ..."). Disabled ones are
  # left out, as a filter without them leaves them.
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(cases_of_tests "")
  set(suite "")
  set(suite_cases "")
  set(suite_alone "")
  set(alone_found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.( |$)")
      hl_add_suite()
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)")
      set(case "${suite}.${CMAKE_MATCH_1}")
      # CTest reads this file under the policies of an old CMake, without if(IN_LIST).
      list(FIND HL_ALONE "${case}" alone)
      if(case MATCHES "(^|[./])DISABLED_")
      elseif(NOT alone EQUAL -1)
        hl_add_group("${case}" "${case}" "${case}")
        list(APPEND suite_alone "${case}")
        list(APPEND alone_found "${case}")
      elseif(HL_BY_CASE)
        hl_add_group("${case}" "${case}" "${case}")
      else()
        list(APPEND suite_cases "${case}")
      endif()
    endif()
  endforeach()
  hl_add_suite()
  # A case renamed or removed would leave its name here to mean nothing, unseen.
  foreach(case IN LISTS HL_ALONE)
    list(FIND alone_found "${case}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${HL_PROGRAM} has no case ${case}, which hl_test's ALONE names")
    endif()
  endforeach()
  file(WRITE "${HL_CASES_FILE}" "${cases_of_tests}")
  file(WRITE "${HL_LIST_FILE}" "${script}")
endfunction()

if(NOT EXISTS "${HL_LIST_FILE}" OR NOT EXISTS "${HL_CASES_FILE}" OR "${HL_PROGRAM}" IS_NEWER_THAN "${HL_LIST_FILE}" OR
   "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${HL_LIST_FILE}" OR "${HL_INCLUDER}" IS_NEWER_THAN "${HL_LIST_FILE}")
  hl_write_test_list()
endif()
include("${HL_LIST_FILE}")
