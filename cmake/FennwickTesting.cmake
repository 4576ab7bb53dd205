# GoogleTest: the system's libraries natively; built from Debian's sources when cross-compiling.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
set(FENNWICK_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})

# fennwick_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TIMEOUT <s>]
#                   [ENVIRONMENT <VAR=value...>] [WINE_PARALLEL])
# Natively every test case becomes its own CTest entry; under Wine each executable is one entry,
# because every start of a Wine process costs about a second.
function(fennwick_add_test name)
  cmake_parse_arguments(T "WINE_PARALLEL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Tests are not a layer: they may reach any header of the tree (tests/..., internal headers).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING)
    # One entry per program: it shows as skipped (exit 77) when it passed with skipped cases, and
    # as failed when any case failed, skipped ones or not.
    # A Wine prefix holds one registry, one set of COM ports, one payload folder and one namespace
    # of mutexes and processes: a program that may touch any of them has a prefix to itself for
    # its run (wine-test-prefix; the prefixes are CTest resources "wine_prefix"). WINE_PARALLEL
    # marks a program that touches none (pure code, its own temporary files), which runs in the
    # first prefix beside the others.
    set(launch ${FENNWICK_TESTING_DIR}/wine-test-prefix)
    if(T_WINE_PARALLEL)
      set(launch)
    endif()
    add_test(NAME ${name}
             COMMAND ${launch} ${FENNWICK_TESTING_DIR}/gtest-skip-status ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:${name}>)
    # COST: the long programs start first, so that the prefixes finish together. A fresh build has
    # no measured times yet; the time limits rank the programs about as their run times do.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT} LABELS "wine;${T_LABELS}"
                         ENVIRONMENT "${T_ENVIRONMENT}" SKIP_RETURN_CODE 77)
    if(NOT T_WINE_PARALLEL)
      set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS wine_prefix:1)
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${T_TIMEOUT})
    # The discovery script splits every list value of PROPERTIES into words (an escaped list came
    # out as one label "a;b", or only the first label), so the labels and the environment are given
    # by a script that runs after the discovered tests are defined.
    # COST: a fresh build has no measured times, and CTest would start the cases in the order they
    # are listed, the whole updates of the end-to-end programs last, where they make the tail of a
    # parallel run. The time limit ranks the programs about as the run times of their cases do.
    set(after "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    set(text "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" COST ${T_TIMEOUT})\n")
    if(T_ENVIRONMENT)
      string(APPEND text "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${T_ENVIRONMENT}\")\n")
    endif()
    string(APPEND text "endif()\n")
    file(WRITE "${after}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${after}")
  endif()
endfunction()
