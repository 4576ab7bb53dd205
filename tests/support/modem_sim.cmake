# The simulated-modem fixture, on both platforms. Natively it runs the sim built here; the Windows
# build (whose tests run under Wine) runs the native build's sim: give its path with
# -DFENNWICK_MODEMSIM=<path>, or it is taken from <source>/build/native/sim/fennwick-modemsim.
# At run time the environment variable FENNWICK_MODEMSIM overrides either.
add_library(fennwick_modemsim_fixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/modem_sim_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_sim_fixture_${FENNWICK_PLATFORM}.cpp)
if(NOT WIN32)
  # Modems plugged in and unplugged by a script (fennwick-modemsim --arrivals).
  target_sources(fennwick_modemsim_fixture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/modem_sim_fixture_arrivals.cpp)
endif()
target_include_directories(fennwick_modemsim_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(fennwick_modemsim_fixture PUBLIC fennwick_common)
if(WIN32)
  target_link_libraries(fennwick_modemsim_fixture PUBLIC advapi32)
  set(FENNWICK_MODEMSIM "${PROJECT_SOURCE_DIR}/build/native/sim/fennwick-modemsim" CACHE FILEPATH
      "The native build's fennwick-modemsim, run by the Windows tests under Wine")
  set(fennwick_modemsim_path "${FENNWICK_MODEMSIM}")
else()
  set(fennwick_modemsim_path "$<TARGET_FILE:fennwick-modemsim>")
  add_dependencies(fennwick_modemsim_fixture fennwick-modemsim)
endif()
target_compile_definitions(fennwick_modemsim_fixture PRIVATE
  FENNWICK_MODEMSIM_DEFAULT_PATH="${fennwick_modemsim_path}")
# For test targets that prefer to pass the path explicitly: ENVIRONMENT ${FENNWICK_MODEMSIM_ENV}.
set(FENNWICK_MODEMSIM_ENV "FENNWICK_MODEMSIM=${fennwick_modemsim_path}")
set(FENNWICK_MODEMSIM_ENV "${FENNWICK_MODEMSIM_ENV}" PARENT_SCOPE)

fennwick_add_test(modem_sim_fixture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_sim_fixture_test.cpp
  LIBS fennwick_modemsim_fixture
  LABELS sim)
