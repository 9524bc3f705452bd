# Every dependency comes from the distribution's packages.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)

find_path(PAHO_INCLUDE_DIR MQTTClient.h REQUIRED)
find_library(PAHO_MQTT3C_LIBRARY paho-mqtt3c REQUIRED)
add_library(paho::mqtt3c UNKNOWN IMPORTED)
set_target_properties(paho::mqtt3c PROPERTIES
  IMPORTED_LOCATION ${PAHO_MQTT3C_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PAHO_INCLUDE_DIR})

find_path(CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)
find_library(CIVETWEB_LIBRARY civetweb REQUIRED)
add_library(civetweb::civetweb UNKNOWN IMPORTED)
set_target_properties(civetweb::civetweb PROPERTIES
  IMPORTED_LOCATION ${CIVETWEB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CIVETWEB_INCLUDE_DIR})

# The tests' support library and harness, which the benchmarks link too, are built on GoogleTest.
if(HL_BUILD_TESTS OR HL_BUILD_BENCHMARKS)
  find_package(GTest REQUIRED)
endif()
if(HL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
