# Checks that each layer includes only what lies below it:
#   platform/   platform/
#   analytics/  analytics/, platform/; inside it, each folder only itself and the folders below it
#               in this order: wire, common, config, device, store, envelope, transport, engine,
#               remoteconfig, api (docs/architecture.md says why)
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

# The library's folders, lowest first. A folder not listed here is refused by every other folder
# and may include none of them, so a new folder has to be given its place.
set(analytics_order wire common config device store envelope transport engine remoteconfig api)

# The prefixes a file may include: its top-level layer's list, narrowed inside analytics/ to the
# folder itself and those below it.
function(allowed_prefixes file out)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  set(prefixes ${allowed_${layer}})
  if(layer STREQUAL "analytics")
    string(REGEX REPLACE "^analytics/([^/]+)/.*$" "\\1" folder "${file}")
    list(FIND analytics_order "${folder}" rank)
    set(prefixes "platform/")
    if(rank EQUAL -1)
      list(APPEND prefixes "analytics/${folder}/")
    else()
      foreach(below RANGE 0 ${rank})
        list(GET analytics_order ${below} name)
        list(APPEND prefixes "analytics/${name}/")
      endforeach()
    endif()
  endif()
  set(${out} "${prefixes}" PARENT_SCOPE)
endfunction()

set(crossings "")
foreach(layer platform analytics app tools)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    allowed_prefixes("${file}" allowed_list)
    # Only includes of our own top-level folders; system and library headers are not ours to judge.
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"(platform|analytics|app|tools|tests|bench)/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      set(allowed FALSE)
      foreach(prefix IN LISTS allowed_list)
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
