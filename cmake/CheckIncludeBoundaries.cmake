# Checks that each layer includes only what lies below it:
#   platform/   platform/
#   analytics/  analytics/, platform/
#   app/        app/, platform/, and the analytics library's public interface (analytics/api/)
#   tools/      tools/, analytics/, platform/
# Run as a script: cmake -DROOT=<tree> -P CheckIncludeBoundaries.cmake. It fails, listing every
# include that crosses a boundary, so a wrong include stops the build where it is written.
if(NOT ROOT)
  message(FATAL_ERROR "give the tree to check as -DROOT=<folder>")
endif()

set(allowed_platform "platform/")
set(allowed_analytics "analytics/;platform/")
set(allowed_app "app/;platform/;analytics/api/")
set(allowed_tools "tools/;analytics/;platform/")

set(crossings "")
foreach(layer platform analytics app tools)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    # Only includes of our own top-level folders; system and library headers are not ours to judge.
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"(platform|analytics|app|tools|tests|bench)/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      set(allowed FALSE)
      foreach(prefix IN LISTS allowed_${layer})
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        string(APPEND crossings "  ${file} includes ${included}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(crossings)
  message(FATAL_ERROR "includes that cross a layer's boundary (see cmake/CheckIncludeBoundaries.cmake):\n${crossings}")
endif()
