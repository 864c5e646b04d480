# Refuses every include in src/update that goes against layers.cmake: a
# header of an update folder the including folder does not build on, or a
# path that climbs out with "..", which would hide one. A link alone cannot
# catch such an include (a constant or an inline function needs no link), so
# the build runs this before it compiles any of the update code, and the lint
# runs it too:
#   cmake [-DSTAMP=FILE] -P src/update/check_includes.cmake
# Prints each refused include and fails; touches STAMP when all is well.
cmake_minimum_required(VERSION 3.25)
set(here ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(root "${here}/../.." ABSOLUTE)
include(${here}/layers.cmake)

set(refused "")
foreach(layer IN LISTS ORVELLE_UPDATE_LAYERS)
  set(allowed ${layer} ${ORVELLE_UPDATE_USES_${layer}})
  if(ORVELLE_UPDATE_USES_${layer})
    list(JOIN ORVELLE_UPDATE_USES_${layer} "/, " uses)
    set(uses "on ${uses}/ only")
  else()
    set(uses "on no other folder")
  endif()
  file(GLOB sources LIST_DIRECTORIES false ${here}/${layer}/*.h ${here}/${layer}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown ${root} ${source})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "[\"<]([^\">]*)[\">]")
        continue()
      endif()
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND refused "${shown} includes \"${name}\": name update headers from src/, without \"..\"")
      elseif(name MATCHES "^(src/)?update/([^/]+)/")
        set(folder ${CMAKE_MATCH_2})
        if(NOT folder IN_LIST allowed)
          list(APPEND refused
               "${shown} includes \"${name}\": ${layer}/ builds ${uses}, never on ${folder}/")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "Includes against the update code's direction (see src/update/layers.cmake):\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
