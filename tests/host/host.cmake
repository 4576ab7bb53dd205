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

# Payload extraction with the small firmware set linked in (resources under Windows).
set(_payload_test_sources ${_host_tests}/payload_test.cpp ${_host_tests}/payload_manifest_test.cpp
                           ${_host_tests}/payload_sandbox_${FENNWICK_PLATFORM}.cpp)
if(NOT WIN32)
  list(APPEND _payload_test_sources ${_host_tests}/payload_posix_test.cpp)
endif()
fennwick_add_test(host_payload_tests
  SOURCES ${_payload_test_sources}
  LIBS fennwick_payload_small fennwick_host fennwick_firmware_set
  LABELS host)

# make-firmware: the set in memory, and the program itself on files.
fennwick_add_test(make_firmware_tests
  SOURCES ${_host_tests}/make_firmware_test.cpp
  LIBS fennwick_firmware_set fennwick_common
  LABELS host tools)
if(NOT CMAKE_CROSSCOMPILING)
  target_compile_definitions(make_firmware_tests PRIVATE FENNWICK_MAKE_FIRMWARE_PATH="$<TARGET_FILE:make-firmware>")
  add_dependencies(make_firmware_tests make-firmware)
endif()
