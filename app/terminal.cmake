# fennwick-cli: the terminal front end over the same application core (Linux and Windows).
# The library holds everything but main(), so that tests can link it; the program carries the full
# firmware set. Tests build a twin carrying the small set (tests/e2e/cli.cmake).
fennwick_library(fennwick_terminal ${CMAKE_CURRENT_SOURCE_DIR}/terminal
  SOURCES
    archive_names.cpp
    cli_history.cpp
    cli_inspect.cpp
    cli_main.cpp
    cli_man.cpp
    cli_options.cpp
    cli_ports.cpp
    cli_probe.cpp
    cli_recover.cpp
    cli_station.cpp
    cli_update.cpp
    cli_update_many.cpp
    cli_words.cpp
    firmware_check.cpp
    history.cpp
    json_line.cpp
    log_file.cpp
    modem_choice.cpp
    modem_claim.cpp
    outside_text.cpp
    probe_verdict.cpp
    run_history.cpp
    set_fingerprint.cpp
    session_words.cpp
    terminal_controls.cpp
    terminal_output.cpp
    text_encoding.cpp
    verb_run.cpp
  PLATFORM
    console
    history_file
    log_file
    modem_finder
    text_encoding
  DEPS fennwick_app)
target_link_libraries(fennwick_terminal PRIVATE fennwick_cli11 PUBLIC fennwick_json)
fennwick_listed_sources(terminal/main/fennwick_cli_main.cpp)
add_executable(fennwick-cli ${CMAKE_CURRENT_SOURCE_DIR}/terminal/main/fennwick_cli_main.cpp)
target_link_libraries(fennwick-cli PRIVATE fennwick_terminal fennwick_payload_full Threads::Threads)
fennwick_build_info(fennwick-cli full)  # what --version reports
