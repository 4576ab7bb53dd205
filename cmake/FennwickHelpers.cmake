# fennwick_platform_sources(<target> <stem>...)
# Adds <stem>_win32.cpp or <stem>_posix.cpp, whichever fits the target platform.
function(fennwick_platform_sources target)
  foreach(stem IN LISTS ARGN)
    target_sources(${target} PRIVATE ${stem}_${FENNWICK_PLATFORM}.cpp)
  endforeach()
endfunction()

# fennwick_library(<name> <folder> SOURCES <files...> [PLATFORM <stems...>] [DEPS <libs...>]
#                  [TOP_HEADERS_ONLY])
# A static library of one layer: the portable files named in SOURCES and, for each stem in PLATFORM,
# <stem>_posix.cpp or <stem>_win32.cpp (paths relative to <folder>). Sources are listed, not globbed:
# a file missing from every list is reported when CMake runs (fennwick_check_source_lists). The
# library publishes <folder> as its include root (fennwick_publish_headers) and links DEPS, which the
# layer map must allow (cmake/FennwickLayers.cmake). TOP_HEADERS_ONLY publishes the folder's own *.h
# but none of its subfolders.
function(fennwick_library name folder)
  cmake_parse_arguments(L "TOP_HEADERS_ONLY" "" "SOURCES;PLATFORM;DEPS" ${ARGN})
  set(sources "")
  set(listed "")
  foreach(file IN LISTS L_SOURCES)
    list(APPEND sources ${folder}/${file})
  endforeach()
  foreach(stem IN LISTS L_PLATFORM)
    list(APPEND sources ${folder}/${stem}_${FENNWICK_PLATFORM}.cpp)
    list(APPEND listed ${folder}/${stem}_posix.cpp ${folder}/${stem}_win32.cpp)
  endforeach()
  fennwick_listed_sources(${sources} ${listed})
  add_library(${name} STATIC ${sources})
  # The portable files, for libraries that swap the platform files for others (tests/fuzz).
  set_property(TARGET ${name} PROPERTY FENNWICK_PORTABLE_SOURCES ${L_SOURCES})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
  if(L_TOP_HEADERS_ONLY)
    fennwick_publish_headers(${name} HEADERS ${relative})
  else()
    fennwick_publish_headers(${name} FOLDERS ${relative})
  endif()
  if(NOT name STREQUAL "fennwick_common")
    target_link_libraries(${name} PUBLIC fennwick_common)
  endif()
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# fennwick_listed_sources(<files...>)
# Records product source files as listed in a target (both platform variants count), for
# fennwick_check_source_lists. fennwick_library does this itself.
function(fennwick_listed_sources)
  foreach(file IN LISTS ARGN)
    get_filename_component(absolute ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY FENNWICK_LISTED_SOURCES ${absolute})
  endforeach()
endfunction()

# Includes every *.cmake fragment of the current folder, so that each suite keeps its own file.
macro(fennwick_include_fragments)
  file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(fragment IN LISTS fragments)
    include(${fragment})
  endforeach()
endmacro()
