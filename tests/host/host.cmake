# Host preparation: registry, port discovery, payload extraction, make-firmware.
set(_host_tests ${CMAKE_CURRENT_LIST_DIR})

# Port discovery runs natively against .reg files and under Wine against the real registry.
set(_port_discovery_sources ${_host_tests}/port_discovery_test.cpp ${_host_tests}/registry_file_test.cpp
                            ${_host_tests}/registry_fixture_${FENNWICK_PLATFORM}.cpp)
if(WIN32)
  # A modem placed by its parent's location paths (a fake device tree).
  list(APPEND _port_discovery_sources ${_host_tests}/device_location_win32_test.cpp)
endif()
fennwick_add_test(host_port_discovery_tests
  SOURCES ${_port_discovery_sources}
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
else()
  list(APPEND _payload_test_sources ${_host_tests}/payload_removal_win32_test.cpp)
endif()
fennwick_add_test(host_payload_tests
  SOURCES ${_payload_test_sources}
  LIBS fennwick_payload_small fennwick_host fennwick_firmware_set
  LABELS host)

# make-firmware: the set in memory, and the program itself on files.
fennwick_add_test(make_firmware_tests
  SOURCES ${_host_tests}/make_firmware_test.cpp
  LIBS fennwick_firmware_set fennwick_common
  LABELS host tools
  WINE_PARALLEL)
if(NOT CMAKE_CROSSCOMPILING)
  target_compile_definitions(make_firmware_tests PRIVATE FENNWICK_MAKE_FIRMWARE_PATH="$<TARGET_FILE:make-firmware>")
  add_dependencies(make_firmware_tests make-firmware)
endif()

# USB ttys: the choice of the modem and the helpers (pure), and the messages for a busy or
# forbidden port (the holder search on a pseudo-terminal on POSIX).
set(_usb_test_sources ${_host_tests}/usb_devices_test.cpp ${_host_tests}/port_users_test.cpp)
if(NOT WIN32)
  list(APPEND _usb_test_sources ${_host_tests}/port_users_posix_test.cpp)
endif()
fennwick_add_test(host_usb_devices_tests
  SOURCES ${_usb_test_sources}
  LIBS fennwick_host
  LABELS host)

# The modem locator: pure, with a scripted list of USB ttys (all platforms); on POSIX a COM number
# reached through it on pseudo-terminals.
set(_locator_test_sources ${_host_tests}/modem_locator_test.cpp ${_host_tests}/modem_selection_test.cpp)
set(_locator_test_libs fennwick_host)
if(NOT WIN32)
  list(APPEND _locator_test_sources ${_host_tests}/modem_locator_posix_test.cpp)
  list(APPEND _locator_test_libs fennwick_pty)
endif()
fennwick_add_test(modem_locator_test
  SOURCES ${_locator_test_sources}
  LIBS ${_locator_test_libs}
  LABELS host
  WINE_PARALLEL)

# The update lock that fennwick.exe and fennwick-cli share (under Wine: the named mutex).
# The modem lock beside it: its name, its place through a re-enumeration, and on POSIX the lock
# file against holders of another user (modem_lock_holder, a process of its own).
set(_instance_lock_sources ${_host_tests}/instance_lock_test.cpp ${_host_tests}/private_runtime_folder_${FENNWICK_PLATFORM}.cpp
                           ${_host_tests}/registry_fixture_${FENNWICK_PLATFORM}.cpp)
if(NOT WIN32)
  list(APPEND _instance_lock_sources ${_host_tests}/instance_lock_posix_test.cpp ${_host_tests}/modem_lock_posix_test.cpp)
else()
  list(APPEND _instance_lock_sources ${_host_tests}/modem_lock_win32_test.cpp)
endif()
fennwick_add_test(host_instance_lock_tests
  SOURCES ${_instance_lock_sources}
  LIBS fennwick_host
  LABELS host)
if(NOT WIN32)
  add_executable(modem_lock_holder ${_host_tests}/modem_lock_holder.cpp)
  target_link_libraries(modem_lock_holder PRIVATE fennwick_host)
  target_include_directories(modem_lock_holder PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(host_instance_lock_tests PRIVATE FENNWICK_LOCK_HOLDER_PATH="$<TARGET_FILE:modem_lock_holder>")
  add_dependencies(host_instance_lock_tests modem_lock_holder)
endif()
# The administrator's rights of the process (Windows: the token's elevation, through a fake).
if(WIN32)
  fennwick_add_test(host_elevation_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/elevation_win32_test.cpp
                    LIBS fennwick_host LABELS host WINE_PARALLEL)
endif()
