# The header-only libraries the terminal front end uses, from the build host's Debian packages:
# CLI11 (libcli11-dev) for the command line and nlohmann/json (nlohmann-json3-dev) for JSON.
# They are the same headers for every target, so a cross build uses them too. Only their own
# folders are exposed: a generated folder per library holds a link to it, never the host's /usr/include as a
# whole (its C library headers are not the MinGW ones).
#
# fennwick_cli11 and fennwick_json are interface targets that add their folder (as a system folder,
# so the libraries' own warnings stay out of the build's).
set(_fennwick_header_links ${CMAKE_BINARY_DIR}/header-libraries)

function(_fennwick_header_library target folder probe package)
  find_path(_fennwick_${target}_root ${folder}/${probe}
            PATHS /usr/include /usr/local/include
            NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT _fennwick_${target}_root)
    message(FATAL_ERROR "${folder}/${probe} not found: install the Debian package ${package} (scripts/install-deps)")
  endif()
  set(links ${_fennwick_header_links}/${target})
  file(MAKE_DIRECTORY ${links})
  file(CREATE_LINK ${_fennwick_${target}_root}/${folder} ${links}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${links})
endfunction()

_fennwick_header_library(fennwick_cli11 CLI CLI.hpp libcli11-dev)
_fennwick_header_library(fennwick_json nlohmann json.hpp nlohmann-json3-dev)
