# fennwick_build_info(<target> <small|full>)
# Gives the target its definition of fennwick::cli::kBuildInfo (app/cli/build_info.h): the
# project version, a fingerprint of the firmware set it carries, and the build. The fingerprint is
# computed at build time from the seven files, so it follows a regenerated set:
#   sha256sum nocd.iso.wrapped loader.wrapped secondary_boot.wrapped factory_tests.wrapped \
#     modem.wrapped mass_storage.wrapped productConfig.bin | sha256sum | cut -c1-12
# (in the set's folder) gives the same twelve digits.
set(FENNWICK_BUILD_INFO_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/FennwickBuildInfoWrite.cmake)

# The build, as far as configuring knows it: compiler, build type, date, and the git commit (read
# from the local repository only; empty when there is none).
set(_fennwick_build_text "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
if(CMAKE_BUILD_TYPE)
  string(APPEND _fennwick_build_text ", ${CMAKE_BUILD_TYPE}")
endif()
if(CMAKE_CROSSCOMPILING)
  string(APPEND _fennwick_build_text ", for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
endif()
string(TIMESTAMP _fennwick_configured "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
string(APPEND _fennwick_build_text ", configured ${_fennwick_configured}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _fennwick_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _fennwick_git_result ERROR_QUIET)
  if(_fennwick_git_result EQUAL 0 AND _fennwick_commit)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _fennwick_changes RESULT_VARIABLE _fennwick_git_result ERROR_QUIET)
    if(_fennwick_git_result EQUAL 0 AND _fennwick_changes)
      string(APPEND _fennwick_commit " with local changes")
    endif()
    string(APPEND _fennwick_build_text " at git ${_fennwick_commit}")
  endif()
endif()
set(FENNWICK_BUILD_TEXT "${_fennwick_build_text}")

function(fennwick_build_info target kind)
  string(TOUPPER ${kind} upper)
  get_property(set_dir GLOBAL PROPERTY FENNWICK_PAYLOAD_${upper}_DIR)
  if(NOT set_dir)
    message(FATAL_ERROR "fennwick_build_info: no ${kind} firmware set (host/payload.cmake runs first)")
  endif()
  if(kind STREQUAL "full" AND FENNWICK_FIRMWARE_DIR)
    set(origin "from ${set_dir}")
  elseif(kind STREQUAL "full")
    set(origin "generated")
  else()
    set(origin "generated small test set")
  endif()
  # The seven files in load order (the same list as host/payload.cmake).
  set(names nocd.iso.wrapped loader.wrapped secondary_boot.wrapped factory_tests.wrapped
            modem.wrapped mass_storage.wrapped productConfig.bin)
  set(files "")
  foreach(name IN LISTS names)
    list(APPEND files ${set_dir}/${name})
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_info.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DSET_DIR=${set_dir}" "-DNAMES=${names}"
            "-DORIGIN=${origin}" "-DVERSION=${PROJECT_VERSION}" "-DBUILD_TEXT=${FENNWICK_BUILD_TEXT}"
            -P ${FENNWICK_BUILD_INFO_SCRIPT}
    DEPENDS ${FENNWICK_BUILD_INFO_SCRIPT} ${files}
    COMMENT "Fingerprinting the ${kind} firmware set for ${target} --version"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  add_dependencies(${target} fennwick_payload_${kind}_files)
endfunction()
