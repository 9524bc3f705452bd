# Run by CTest before the tests (hl_test in HlTargets.cmake writes the file that includes it, with
# the variables below): lists the cases of one GoogleTest program, once after each build of it,
# and adds its CTest tests. A test runs the cases of one suite in one process: a process of its
# own for every case would start the program, its sanitizer's runtime or the emulator, and its
# fixtures' shared parts once per case, several times the work of most cases themselves. A
# program that HL_BY_CASE names (its cases are long, each a daemon under faults for minutes)
# gets a test per case, so that they run side by side.
#   HL_PROGRAM        the test program
#   HL_EMULATOR       what runs it (the cross build's emulator), or empty
#   HL_WORKING_DIR    where it runs
#   HL_LIST_FILE      the CTest file this writes and then includes
#   HL_BY_CASE        ON: a test per case; otherwise a test per suite
#   HL_CASE_COST      the COST of one case; a suite's test costs as much as its cases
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

# hl_add_group(NAME FILTER CASES): one test that runs the cases FILTER selects.
function(hl_add_group name filter cases)
  math(EXPR cost "${HL_CASE_COST} * ${cases}")
  string(APPEND script
    "hl_claim_test_name([==[${name}]==])\n"
    "add_test([==[${name}]==] ${emulator} [==[${HL_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${HL_WORKING_DIR}]==] "
    "COST ${cost} ${HL_PROPERTIES})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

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
  set(suite "")
  set(cases 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.( |$)")
      if(cases GREATER 0)
        hl_add_group("${suite}" "${suite}.*" ${cases})
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(cases 0)
    elseif(line MATCHES "^  ([^ ]+)")
      set(case "${suite}.${CMAKE_MATCH_1}")
      if(case MATCHES "(^|[./])DISABLED_")
      elseif(HL_BY_CASE)
        hl_add_group("${case}" "${case}" 1)
      else()
        math(EXPR cases "${cases} + 1")
      endif()
    endif()
  endforeach()
  if(cases GREATER 0)
    hl_add_group("${suite}" "${suite}.*" ${cases})
  endif()
  file(WRITE "${HL_LIST_FILE}" "${script}")
endfunction()

if(NOT EXISTS "${HL_LIST_FILE}" OR "${HL_PROGRAM}" IS_NEWER_THAN "${HL_LIST_FILE}" OR
   "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${HL_LIST_FILE}" OR "${HL_INCLUDER}" IS_NEWER_THAN "${HL_LIST_FILE}")
  hl_write_test_list()
endif()
include("${HL_LIST_FILE}")
