# fennwick_platform_sources(<target> <stem>...)
# Adds <stem>_win32.cpp or <stem>_posix.cpp, whichever fits the target platform.
function(fennwick_platform_sources target)
  foreach(stem IN LISTS ARGN)
    target_sources(${target} PRIVATE ${stem}_${FENNWICK_PLATFORM}.cpp)
  endforeach()
endfunction()
