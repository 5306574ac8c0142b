# The seam between the helper and the backend, checked on the source: no file of the helper
# outside the platform layer names the backends' folder (or the backend's own include root) in an
# include, or uses the backend's namespace. The helper's include path already keeps
# "sim/desktop.h" out of reach, but a path relative to the including file is found without it.
#
#   cmake -DROOT=<the helper's sources> -DBACKEND=<backend folder and namespace> -P seam.cmake
if(NOT ROOT OR NOT BACKEND)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DBACKEND=<name> -P seam.cmake")
endif()

set(include_rule "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(backends|${BACKEND})/")
set(namespace_rule "(^|[^A-Za-z0-9_])(${BACKEND}::|namespace[ \t]+${BACKEND}([^A-Za-z0-9_]|$))")

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.hpp ${ROOT}/*.cpp ${ROOT}/*.cc)
set(broken "")
foreach(file IN LISTS files)
  if(file MATCHES "^platform/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "${include_rule}|${namespace_rule}")
  foreach(line IN LISTS lines)
    string(APPEND broken "\n  ${file}: ${line}")
  endforeach()
endforeach()

list(LENGTH files count)
if(broken)
  message(FATAL_ERROR "the helper reaches into the backend '${BACKEND}':${broken}")
endif()
message(STATUS "${count} files of ${ROOT} keep to the platform layer")
