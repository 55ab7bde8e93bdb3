# Puts the jQuery library that report pages load in the program's resource
# folder as "jquery-1.5.1-htmlrep.js": a link to the system's package
# (libjs-jquery); nothing when it is not installed, and report pages then
# show without it.
#   cmake -DJQUERY=/usr/share/javascript/jquery -DRESOURCES=<exe>/resources -P jquery.cmake
if(NOT EXISTS "${JQUERY}/jquery.min.js")
  return()
endif()
file(MAKE_DIRECTORY "${RESOURCES}")
file(CREATE_LINK "${JQUERY}/jquery.min.js" "${RESOURCES}/jquery-1.5.1-htmlrep.js" SYMBOLIC)
