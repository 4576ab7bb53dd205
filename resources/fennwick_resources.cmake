# The resources of fennwick.exe: the form (dialog 101), icons, pictures and manifest from
# fennwick.rc, and the full firmware set as resources of type "SOFTWARE" (host/payload.cmake). The artwork files in art/ are drawn by tools/artwork/generate_artwork.py; a test
# checks that the files in the tree are what the generator draws.
set(_fennwick_art
    ${CMAKE_CURRENT_SOURCE_DIR}/art/computer_handset.ico
    ${CMAKE_CURRENT_SOURCE_DIR}/art/update_arrow.ico
    ${CMAKE_CURRENT_SOURCE_DIR}/art/logo.bmp
    ${CMAKE_CURRENT_SOURCE_DIR}/art/state_searching.bmp
    ${CMAKE_CURRENT_SOURCE_DIR}/art/state_fail.bmp
    ${CMAKE_CURRENT_SOURCE_DIR}/art/state_pass.bmp
    ${CMAKE_CURRENT_SOURCE_DIR}/art/state_ready.bmp
    ${CMAKE_CURRENT_SOURCE_DIR}/art/state_running.bmp)

if(TARGET fennwick)
  target_sources(fennwick PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fennwick.rc)
  # windres reports no dependencies of its own: list what the script pulls in.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/fennwick.rc TARGET_DIRECTORY fennwick
    PROPERTIES
      OBJECT_DEPENDS "${_fennwick_art};${CMAKE_CURRENT_SOURCE_DIR}/fennwick.manifest;${CMAKE_CURRENT_SOURCE_DIR}/resource_ids.h"
      INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(fennwick PRIVATE fennwick_payload_full)
endif()

if(FENNWICK_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME artwork_matches_generator
             COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/artwork/generate_artwork.py
                     --check ${CMAKE_CURRENT_SOURCE_DIR}/art)
    set_tests_properties(artwork_matches_generator PROPERTIES LABELS "resources")
  endif()
endif()
