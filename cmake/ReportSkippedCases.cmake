# Run by CTest at the end of each run (CTestCustom.cmake, which cmake/HlTargets.cmake writes):
# names the cases that skipped, which CTest's own lines count among the passed. HL_SKIP_LOG holds
# them, one a line, as the runner of each test (cmake/RunTestGroup.sh) added them; the start of
# the run removed it. A case skipped in each of a test's runs is counted once.
set(skipped "")
if(EXISTS "${HL_SKIP_LOG}")
  file(STRINGS "${HL_SKIP_LOG}" skipped)
  list(REMOVE_DUPLICATES skipped)
  list(SORT skipped)
endif()
list(LENGTH skipped count)
set(report "Cases skipped: ${count}")
foreach(case IN LISTS skipped)
  string(APPEND report "\n  skipped case: ${case}")
endforeach()
message(NOTICE "${report}")
