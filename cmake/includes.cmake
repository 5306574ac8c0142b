# Every target names each library whose headers it includes: none leans on another library's
# links to reach a header. pen_check_includes(TARGET PATH...) reads the #include lines of the
# files (a folder: its .cpp and .h files) and fails the configure when a header belongs to a
# library that TARGET does not link by name. A header is found as the compiler finds it, under the first root that has it:
#
#   tools/libraries/<folder>/  the tools' library of that folder (pen_tools_library)
#   src/platform/              pen_platform
#   src/<folder>/              pen_helper
#   backends/sim/, linux/      pen::backend
#   backends/common/           pen_hid_descriptor
#   tests/support/             pen_test_support
#   tests/<area>/              the test area itself (its own headers)
#
# Headers beside the including file ("canvas.h") are the target's own.

# The library of each folder of tools/libraries, filled by pen_tools_library.
function(pen_include_owner folder target)
  set_property(GLOBAL PROPERTY pen_include_owner_${folder} ${target})
endfunction()

function(pen_owner_of include area out)
  set(owner "")
  string(REGEX MATCH "^[^/]+" folder "${include}")
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/libraries/${include})
    get_property(owner GLOBAL PROPERTY pen_include_owner_${folder})
    if(NOT owner)
      set(owner "a library of tools/libraries/${folder} that is not built here")
    endif()
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/src/${include})
    if(folder STREQUAL "platform")
      set(owner pen_platform)
    else()
      set(owner pen_helper)
    endif()
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/backends/${include})
    if(folder STREQUAL "common")
      set(owner pen_hid_descriptor)
    else()
      set(owner pen::backend)
    endif()
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/tests/${include})
    if(folder STREQUAL "support")
      set(owner pen_test_support)
    elseif(NOT folder STREQUAL area)
      set(owner "the tests of tests/${folder}, whose headers are theirs alone")
    endif()
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# pen_check_includes(TARGET PATH... [AREA name]): AREA names the test area whose own headers
# TARGET may include by folder.
function(pen_check_includes target)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "AREA" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  if(NOT links)
    set(links "")
  endif()
  set(missing "")
  foreach(path IN LISTS check_UNPARSED_ARGUMENTS)
    set(files ${path})
    if(IS_DIRECTORY ${path})
      file(GLOB files ${path}/*.cpp ${path}/*.h)
    endif()
    foreach(file IN LISTS files)
      file(STRINGS ${file} lines REGEX "^#include \"[^\"]+/[^\"]+\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" include "${line}")
        pen_owner_of("${include}" "${check_AREA}" owner)
        if(NOT owner OR owner STREQUAL target OR owner IN_LIST links)
          continue()
        endif()
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        string(APPEND missing "\n  ${shown}: \"${include}\" is ${owner}'s")
      endforeach()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "${target} includes headers of libraries it does not name among its "
                        "links:${missing}\nName each in its target_link_libraries.")
  endif()
endfunction()
