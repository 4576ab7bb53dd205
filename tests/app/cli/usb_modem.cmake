# The modem locator against libudev over umockdev testbeds (Linux). The preload library redirects /sys and
# /dev to the testbed (under AddressSanitizer the test tells ASan to accept it before its runtime).
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  fennwick_add_test(usb_modem_umockdev_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/usb_modem_umockdev_test.cpp
    LIBS fennwick_terminal PkgConfig::UMOCKDEV
    LABELS app cli udev
    ENVIRONMENT "LD_PRELOAD=libumockdev-preload.so.0")
  target_compile_definitions(usb_modem_umockdev_test PRIVATE FENNWICK_CLI_PATH="$<TARGET_FILE:fennwick-cli>")
  add_dependencies(usb_modem_umockdev_test fennwick-cli)
endif()
