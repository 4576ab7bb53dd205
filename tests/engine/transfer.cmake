# Block-rejection log, notifications, wrapped archives and the block transfer.
set(_transfer_dir ${CMAKE_CURRENT_LIST_DIR})

# Portable: runs natively and under Wine.
fennwick_add_test(transfer_unit_tests
  SOURCES ${_transfer_dir}/archive_test.cpp ${_transfer_dir}/rejection_log_test.cpp
          ${_transfer_dir}/notifications_test.cpp ${_transfer_dir}/block_checksum_test.cpp
          ${_transfer_dir}/generated_set.cpp
  LIBS fennwick_engine fennwick_firmware_set
  LABELS engine transfer
  WINE_PARALLEL)

# Exact frames against a scripted peer on a pseudo-terminal, and the rejection log against names
# planted in its folder: POSIX only.
if(NOT WIN32)
  fennwick_add_test(rejection_log_posix_tests
    SOURCES ${_transfer_dir}/rejection_log_posix_test.cpp
    LIBS fennwick_engine
    LABELS engine transfer)
  fennwick_add_test(transfer_frames_tests
    SOURCES ${_transfer_dir}/block_frames_test.cpp
    LIBS fennwick_engine fennwick_pty
    LABELS engine transfer)
endif()

# DownloadFile against the simulated modem through the real link: natively and under Wine.
if(TARGET fennwick_modemsim_fixture)
  fennwick_add_test(transfer_sim_tests
    SOURCES ${_transfer_dir}/block_transfer_sim_test.cpp ${_transfer_dir}/generated_set.cpp
    LIBS fennwick_engine fennwick_modemsim_fixture fennwick_firmware_set
    LABELS engine transfer sim)
endif()
