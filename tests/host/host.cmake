# Host preparation: registry, port discovery, payload extraction, make-firmware.
set(_host_tests ${CMAKE_CURRENT_LIST_DIR})

# Port discovery runs natively against .reg files and under Wine against the real registry.
fennwick_add_test(host_port_discovery_tests
  SOURCES ${_host_tests}/port_discovery_test.cpp ${_host_tests}/registry_file_test.cpp
          ${_host_tests}/registry_fixture_${FENNWICK_PLATFORM}.cpp
  LIBS fennwick_host
  LABELS host)
if(NOT WIN32)
  fennwick_add_test(host_registry_file_tests
    SOURCES ${_host_tests}/registry_posix_test.cpp
    LIBS fennwick_host
    LABELS host)
endif()
