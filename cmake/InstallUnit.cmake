# Run by `cmake --install` (CMakeLists.txt): installs the service unit HL_UNIT_SOURCE with its
# ExecStart naming the daemon in HL_BINDIR below the install's own prefix, which `--prefix`
# may have changed since the configure step.
if(IS_ABSOLUTE "${HL_BINDIR}")
  set(bindir "${HL_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${HL_BINDIR}")
endif()
set(line "\nExecStart=/usr/bin/tessarin\n")
file(READ "${HL_UNIT_SOURCE}" unit)
string(FIND "${unit}" "${line}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${HL_UNIT_SOURCE} has no line ExecStart=/usr/bin/tessarin to place")
endif()
string(REPLACE "${line}" "\nExecStart=${bindir}/tessarin\n" placed "${unit}")
file(WRITE "${HL_UNIT_BUILT}" "${placed}")
file(INSTALL "${HL_UNIT_BUILT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
