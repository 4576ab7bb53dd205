# Build step (cmake -DROOT=<source tree> -P FennwickIncludeCheck.cmake): fails when a product source
# reaches another folder by a relative path. The per-library include roots (FennwickLayers.cmake)
# stop a forbidden include only when it is written from the tree's root ("app/core/document.h"); a
# compiler also looks beside the including file first, so "../app/core/document.h" from engine/ or
# "terminal/cli_options.h" from app/ would slip past them. Those are the forms refused here, and
# so are includes between the application's folders that its layering forbids (below).
cmake_policy(VERSION 3.25)
set(folders common engine host probe app app/core app/form app/win32 app/cli app/cli/main app/cli/output
            app/cli/platform app/cli/verbs resources sim tools)
set(roots common engine host probe app resources sim tools tests bench)
# The application's folders apart: the core names no front end, the form names no CLI and no Win32
# shell, the CLI names neither the form nor the Win32 shell, the Win32 shell names no CLI. The
# include roots stop most of it at compile time; these rules also hold where a library links one
# beside it.
set(app_core_must_not_include app/form app/win32 app/cli)
set(app_form_must_not_include app/win32 app/cli)
set(app_cli_must_not_include app/form app/win32)
set(app_win32_must_not_include app/cli)
set(errors "")
set(layer_errors "")
foreach(folder IN LISTS folders)
  file(GLOB files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    file(RELATIVE_PATH relative ${ROOT} ${file})
    set(area "")
    if(relative MATCHES "^app/(core|form|cli|win32)/")
      set(area ${CMAKE_MATCH_1})
    endif()
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(path ${CMAKE_MATCH_1})
      if(area AND path MATCHES "^(app/[^/]+)/")
        set(named ${CMAKE_MATCH_1})
        if(named IN_LIST app_${area}_must_not_include)
          string(APPEND layer_errors "  ${relative}: ${line}\n")
        endif()
      endif()
      set(bad FALSE)
      if(path MATCHES "(^|/)\\.\\.?/")
        set(bad TRUE)
      elseif(line MATCHES "\"" AND path MATCHES "^([^/]+)/")
        if(NOT CMAKE_MATCH_1 IN_LIST roots)
          set(bad TRUE)
        endif()
      endif()
      if(bad)
        string(APPEND errors "  ${relative}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(errors)
  message(FATAL_ERROR "Includes must name the header from the tree's root (\"engine/log.h\"), "
                      "never relative to the including file:\n${errors}")
endif()
if(layer_errors)
  message(FATAL_ERROR "The application's folders include a folder beside them that they may not use "
                      "(core: no front end; cli: not the form; form: not the cli; cmake/FennwickIncludeCheck.cmake):\n"
                      "${layer_errors}")
endif()
