# The layer map and the build's checks of it (docs/ARCHITECTURE.md says why the layers are so).
#
# Every product library publishes its own headers through an include root of its own in the build
# tree (<build>/include/<library>/), which holds links to the folders it publishes and nothing else.
# A library sees only its own root and the roots of what it links, so an include of a layer it may
# not use is "No such file" at compile time. Which library may link which is the map below; CMake
# stops with an error when a link line leaves it.

# FENNWICK_LAYER_<library>: the product libraries it may link directly (fennwick_common always).
set(FENNWICK_LAYER_fennwick_common "")
set(FENNWICK_LAYER_fennwick_host fennwick_common)
set(FENNWICK_LAYER_fennwick_engine fennwick_common fennwick_host)
set(FENNWICK_LAYER_fennwick_probe fennwick_common)
set(FENNWICK_LAYER_fennwick_resource_ids "")
# The core (app/core): the update session, free of any user interface.
set(FENNWICK_LAYER_fennwick_app fennwick_common fennwick_host fennwick_engine fennwick_probe)
# The form's portable logic (app/form) over the core; its ids are tied to the resource script's.
set(FENNWICK_LAYER_fennwick_form fennwick_common fennwick_host fennwick_engine fennwick_probe
                                 fennwick_app fennwick_resource_ids)
# The terminal front end (app/cli) also uses the header-only CLI11 and nlohmann/json
# (FennwickHeaderLibraries).
set(FENNWICK_LAYER_fennwick_terminal fennwick_common fennwick_host fennwick_engine fennwick_probe
                                     fennwick_app fennwick_cli11 fennwick_json)
set(FENNWICK_LAYER_fennwick_win32 fennwick_common fennwick_host fennwick_engine fennwick_probe
                                  fennwick_app fennwick_form fennwick_resource_ids)
set(FENNWICK_LAYER_fennwick_payload_full fennwick_common fennwick_host)
set(FENNWICK_LAYER_fennwick_payload_small fennwick_common fennwick_host)
# Build tool and simulator: not linked by any shipped front end (see the program check below).
set(FENNWICK_LAYER_fennwick_firmware_set fennwick_common fennwick_host fennwick_engine)
set(FENNWICK_LAYER_fennwick_modemsim_core fennwick_common)

# The shipped front ends, and what none of them may link, directly or through another library.
set(FENNWICK_PRODUCT_PROGRAMS fennwick fennwick-cli)
set(FENNWICK_PRODUCT_MUST_NOT_LINK fennwick_modemsim_core fennwick_firmware_set fennwick_payload_small
                                   fennwick_modemsim_fixture fennwick_pty fennwick_fuzz_support)

# Known exceptions to the map ("<library>>[dependency]"): none.
set(FENNWICK_LAYER_EXCEPTIONS "")

# fennwick_publish_headers(<target> [FOLDERS <folders...>] [HEADERS <folders...>])
# Gives <target> its include root: for each of FOLDERS (relative to the source tree, e.g. engine or
# app/cli) a link to the whole folder; for each of HEADERS a folder of links to its *.h files
# only, without its subfolders (app: the portable core, not the front ends below it). Where the file
# system cannot link (plain Windows without the right to), the root falls back to the source tree:
# the build still works, only the compile-time layer check is off (and says so).
function(fennwick_publish_headers target)
  cmake_parse_arguments(P "" "" "FOLDERS;HEADERS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(ok TRUE)
  foreach(folder IN LISTS P_FOLDERS)
    _fennwick_link(${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} ok)
  endforeach()
  foreach(folder IN LISTS P_HEADERS)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    file(GLOB stale LIST_DIRECTORIES false ${root}/${folder}/*)
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      list(REMOVE_ITEM stale ${root}/${folder}/${name})
      _fennwick_link(${header} ${root}/${folder}/${name} ok)
    endforeach()
    if(stale)
      file(REMOVE ${stale})  # links to headers that are gone
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  if(ok)
    target_include_directories(${target} ${scope} ${root})
  else()
    message(WARNING "${target}: cannot link its headers into ${root}; the layers are not checked "
                    "at compile time in this build (the include-form check still runs)")
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY FENNWICK_LAYERED_TARGETS ${target})
endfunction()

function(_fennwick_link source link ok_variable)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL source)
      return()
    endif()
  endif()
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${source} ${link} RESULT result SYMBOLIC)
  if(NOT result EQUAL 0)
    set(${ok_variable} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The product libraries that target links, directly (mode DIRECT) or through others (mode ALL).
function(_fennwick_linked_targets target mode out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${current} ${property})
      if(NOT items)
        continue()
      endif()
      foreach(item IN LISTS items)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(item MATCHES "^fennwick" AND TARGET ${item} AND NOT item IN_LIST seen)
          list(APPEND seen ${item})
          if(mode STREQUAL "ALL")
            list(APPEND queue ${item})
          endif()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Stops CMake when a link line leaves the layer map, a shipped program links the simulator, the
# build tool or test code, or a layered library is missing from the map. Call once, at the end.
function(fennwick_check_layers)
  set(errors "")
  get_property(layered GLOBAL PROPERTY FENNWICK_LAYERED_TARGETS)
  foreach(target IN LISTS layered)
    if(NOT DEFINED FENNWICK_LAYER_${target})
      string(APPEND errors "  ${target} publishes headers but has no entry in the layer map\n")
    endif()
  endforeach()
  get_cmake_property(variables VARIABLES)
  list(FILTER variables INCLUDE REGEX "^FENNWICK_LAYER_fennwick_")
  foreach(variable IN LISTS variables)
    string(REPLACE "FENNWICK_LAYER_" "" target ${variable})
    if(NOT TARGET ${target})
      continue()
    endif()
    _fennwick_linked_targets(${target} DIRECT linked)
    foreach(dependency IN LISTS linked)
      if(NOT dependency IN_LIST ${variable} AND NOT "${target}>${dependency}" IN_LIST FENNWICK_LAYER_EXCEPTIONS)
        string(APPEND errors "  ${target} links ${dependency}, which the layer map does not allow\n")
      endif()
    endforeach()
  endforeach()
  foreach(program IN LISTS FENNWICK_PRODUCT_PROGRAMS)
    if(NOT TARGET ${program})
      continue()
    endif()
    _fennwick_linked_targets(${program} ALL linked)
    foreach(dependency IN LISTS linked)
      if(dependency IN_LIST FENNWICK_PRODUCT_MUST_NOT_LINK)
        set(allowed FALSE)
        foreach(exception IN LISTS FENNWICK_LAYER_EXCEPTIONS)
          if(exception MATCHES ">${dependency}$")
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          string(APPEND errors "  the shipped program ${program} links ${dependency}\n")
        endif()
      endif()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "The build leaves the layer map (cmake/FennwickLayers.cmake, "
                        "docs/ARCHITECTURE.md):\n${errors}")
  endif()
endfunction()

# Product folders whose every .cpp must be named in a source list.
set(FENNWICK_PRODUCT_SOURCE_FOLDERS common engine host probe app app/core app/form app/win32 app/cli
                                    app/cli/main app/cli/output app/cli/platform app/cli/verbs resources
                                    sim tools)

# Stops CMake when a .cpp in a product folder is in no target's source list (a file added to the
# folder but not to its CMakeLists.txt would otherwise be left out of the build without a word).
function(fennwick_check_source_lists)
  get_property(listed GLOBAL PROPERTY FENNWICK_LISTED_SOURCES)
  set(missing "")
  foreach(folder IN LISTS FENNWICK_PRODUCT_SOURCE_FOLDERS)
    file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    foreach(file IN LISTS files)
      if(NOT file IN_LIST listed)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
        string(APPEND missing "  ${relative}\n")
      endif()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "These files are in no source list; add each to its folder's CMakeLists.txt "
                        "or *.cmake fragment:\n${missing}")
  endif()
endfunction()
