# make-firmware: writes and checks firmware sets. It runs during the build, so it is always built for
# the build machine; in a cross build the host compiler builds it through a custom command.
# Other folders find it through the global properties FENNWICK_MAKE_FIRMWARE (the program's path)
# and FENNWICK_MAKE_FIRMWARE_TARGET (the target that builds it).

# zlib inflates and deflates the compressed payloads. The Windows programs carry it linked in
# statically (libz-mingw-w64-dev), so that no DLL has to lie beside them.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

# The same code for the target platform, for tests and the programs' checks.
# Its header uses the engine's archive layout (engine/archive.h): it sees the engine's include root.
add_library(fennwick_firmware_set STATIC ${CMAKE_CURRENT_SOURCE_DIR}/firmware_set.cpp)
fennwick_listed_sources(firmware_set.cpp make_firmware.cpp)
fennwick_publish_headers(fennwick_firmware_set FOLDERS tools)
target_include_directories(fennwick_firmware_set PUBLIC
  $<TARGET_PROPERTY:fennwick_engine,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(fennwick_firmware_set PUBLIC fennwick_common ZLIB::ZLIB)

set(_make_firmware_sources ${CMAKE_CURRENT_SOURCE_DIR}/firmware_set.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/make_firmware.cpp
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
            ${PROJECT_SOURCE_DIR}/engine/archive.h ${PROJECT_SOURCE_DIR}/common/sha256.h
    COMMENT "Building make-firmware for the build machine"
    VERBATIM)
  add_custom_target(make-firmware-host DEPENDS ${_make_firmware_host})
  set_property(GLOBAL PROPERTY FENNWICK_MAKE_FIRMWARE ${_make_firmware_host})
  set_property(GLOBAL PROPERTY FENNWICK_MAKE_FIRMWARE_TARGET make-firmware-host)
endif()
