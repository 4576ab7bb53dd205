# make-firmware: writes and checks firmware sets. It runs during the build, so it is always built for
# the build machine; in a cross build the host compiler builds it through a custom command.
# Other folders find it through the global properties FENNWICK_MAKE_FIRMWARE (the program's path)
# and FENNWICK_MAKE_FIRMWARE_TARGET (the target that builds it).

# The generation code for the target platform, for tests and benchmarks (no product program links
# it). The archive check and zlib come with the engine (engine/archive_check.h).
add_library(fennwick_firmware_set STATIC ${CMAKE_CURRENT_SOURCE_DIR}/firmware_set.cpp)
fennwick_listed_sources(firmware_set.cpp make_firmware.cpp)
fennwick_publish_headers(fennwick_firmware_set FOLDERS tools)
target_link_libraries(fennwick_firmware_set PUBLIC fennwick_engine)

# The build machine's make-firmware is compiled from these files alone (plain C++ and zlib).
set(_make_firmware_sources ${CMAKE_CURRENT_SOURCE_DIR}/firmware_set.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/make_firmware.cpp
                           ${PROJECT_SOURCE_DIR}/engine/archive_header.cpp
                           ${PROJECT_SOURCE_DIR}/engine/archive_check.cpp
                           ${PROJECT_SOURCE_DIR}/common/sha256.cpp)
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(make-firmware ${CMAKE_CURRENT_SOURCE_DIR}/make_firmware.cpp)
  target_link_libraries(make-firmware PRIVATE fennwick_firmware_set fennwick_common)
  set_property(GLOBAL PROPERTY FENNWICK_MAKE_FIRMWARE $<TARGET_FILE:make-firmware>)
  set_property(GLOBAL PROPERTY FENNWICK_MAKE_FIRMWARE_TARGET make-firmware)
else()
  find_program(FENNWICK_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  set(_make_firmware_host ${CMAKE_CURRENT_BINARY_DIR}/build-machine/make-firmware)
  add_custom_command(
    OUTPUT ${_make_firmware_host}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/build-machine
    COMMAND ${FENNWICK_HOST_CXX} -std=c++20 -O2 -I${PROJECT_SOURCE_DIR} ${_make_firmware_sources}
            -o ${_make_firmware_host} -lz
    DEPENDS ${_make_firmware_sources} ${CMAKE_CURRENT_SOURCE_DIR}/firmware_set.h
            ${PROJECT_SOURCE_DIR}/engine/archive_header.h ${PROJECT_SOURCE_DIR}/engine/archive_check.h
            ${PROJECT_SOURCE_DIR}/common/sha256.h ${PROJECT_SOURCE_DIR}/host/payload_set.h
    COMMENT "Building make-firmware for the build machine"
    VERBATIM)
  add_custom_target(make-firmware-host DEPENDS ${_make_firmware_host})
  set_property(GLOBAL PROPERTY FENNWICK_MAKE_FIRMWARE ${_make_firmware_host})
  set_property(GLOBAL PROPERTY FENNWICK_MAKE_FIRMWARE_TARGET make-firmware-host)
endif()
