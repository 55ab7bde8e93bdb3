# Puts the charting library's packages where chart pages look for them:
# "dojo.js" and the dojo package's modules in the program's resource
# folder (the loader takes the folder of dojo.js as the dojo package), the
# dijit and dojox packages beside that folder (the loader's default
# places, "../dijit" and "../dojox" from dojo.js). Links to the system's
# packages (libjs-dojo-core, libjs-dojo-dijit, libjs-dojo-dojox); nothing
# when they are not installed, and chart pages then draw no chart.
#   cmake -DDOJO=/usr/share/javascript -DRESOURCES=<exe>/resources -P dojo.cmake
if(NOT EXISTS "${DOJO}/dojo/dojo.js")
  return()
endif()
get_filename_component(beside "${RESOURCES}" DIRECTORY)
file(MAKE_DIRECTORY "${RESOURCES}")
file(GLOB entries RELATIVE "${DOJO}/dojo" "${DOJO}/dojo/*")
foreach(entry ${entries})
  file(CREATE_LINK "${DOJO}/dojo/${entry}" "${RESOURCES}/${entry}" SYMBOLIC)
endforeach()
foreach(package dijit dojox)
  if(EXISTS "${DOJO}/${package}")
    file(CREATE_LINK "${DOJO}/${package}" "${beside}/${package}" SYMBOLIC)
  endif()
endforeach()
