# fennwick-cli: the terminal front end over the same application core (Linux and Windows).
# The library holds everything but main(), so that tests can link it; the program carries the full
# firmware set. Tests build a twin carrying the small set (tests/e2e/cli.cmake).
fennwick_library(fennwick_terminal ${CMAKE_CURRENT_SOURCE_DIR}/cli
  SOURCES
    cli_options.cpp
    firmware_check.cpp
    history.cpp
    modem_claim.cpp
    run_history.cpp
    set_fingerprint.cpp
    output/archive_names.cpp
    output/cli_words.cpp
    output/json_line.cpp
    output/log_file.cpp
    output/modem_rows.cpp
    output/outside_text.cpp
    output/row_phase.cpp
    output/session_words.cpp
    output/terminal_output.cpp
    output/text_encoding.cpp
    verbs/cli_history.cpp
    verbs/cli_inspect.cpp
    verbs/cli_main.cpp
    verbs/cli_man.cpp
    verbs/cli_ports.cpp
    verbs/cli_probe.cpp
    verbs/cli_recover.cpp
    verbs/cli_station.cpp
    verbs/cli_update.cpp
    verbs/cli_update_many.cpp
    verbs/modem_choice.cpp
    verbs/probe_verdict.cpp
    verbs/update_steps.cpp
    verbs/verb_run.cpp
  PLATFORM
    platform/console
    platform/history_file
    platform/log_file
    platform/modem_finder
    platform/text_encoding
  DEPS fennwick_app)
target_link_libraries(fennwick_terminal PRIVATE fennwick_cli11 PUBLIC fennwick_json)
fennwick_listed_sources(cli/main/fennwick_cli_main.cpp)
add_executable(fennwick-cli ${CMAKE_CURRENT_SOURCE_DIR}/cli/main/fennwick_cli_main.cpp)
target_link_libraries(fennwick-cli PRIVATE fennwick_terminal fennwick_payload_full Threads::Threads)
fennwick_build_info(fennwick-cli full)  # what --version reports
