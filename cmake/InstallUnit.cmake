# Run by `cmake --install` (CMakeLists.txt): installs the service unit HL_UNIT_SOURCE with its
# ExecStart naming the daemon in HL_BINDIR below the install's own prefix, which `--prefix`
# may have changed since the configure step. The placed unit is written where it is installed
# (below DESTDIR, when set), not first into the build folder, which the install only reads.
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
set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/tessarin.service")
message(STATUS "Installing: ${installed}")
file(WRITE "${installed}" "${placed}")
file(CHMOD "${installed}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
