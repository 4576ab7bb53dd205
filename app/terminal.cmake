# fennwick-cli: the terminal front end over the same application core (Linux and Windows).
# The library holds everything but main(), so that tests can link it; the program carries the full
# firmware set. Tests build a twin carrying the small set (tests/e2e/cli.cmake).
fennwick_library(fennwick_terminal ${CMAKE_CURRENT_SOURCE_DIR}/terminal DEPS fennwick_app)
add_executable(fennwick-cli ${CMAKE_CURRENT_SOURCE_DIR}/terminal/main/fennwick_cli_main.cpp)
target_link_libraries(fennwick-cli PRIVATE fennwick_terminal fennwick_payload_full Threads::Threads)
fennwick_build_info(fennwick-cli full)  # what --version reports
