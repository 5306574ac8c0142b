# No variable of the helper lives for the whole program: what one helper process keeps is in its
# Process, which the host makes and the helper passes on. Read from the compiled objects, where
# nothing escapes the reading: a symbol in a section the program may write (.data, .bss and
# their thread-local forms) is such a variable, at namespace scope or static in a function alike.
# What the loader relocates and then leaves read-only (.data.rel.ro: vtables, type information,
# tables of addresses) is not; neither is the sanitizers' own bookkeeping.
#
#   cmake -DNM=<nm> -DOBJECTS=<objects or archives, ;-separated> -P static_state.cmake
if(NOT NM OR NOT OBJECTS)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECTS=<files> -P static_state.cmake")
endif()

execute_process(COMMAND ${NM} --format=sysv --demangle ${OBJECTS}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read the objects: ${errors}")
endif()

set(writable "^\\.(data|bss|tdata|tbss)(\\..*)?$")
set(read_only "^\\.data\\.rel\\.ro")
set(tools_own "^_*(asan|odr_asan|ubsan|sancov|tsan|msan|llvm_gcov|gcov)")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(symbols 0)
foreach(line IN LISTS lines)
  # name | value | class | type | size | line | section
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields count)
  if(count LESS 7)
    continue()
  endif()
  math(EXPR symbols "${symbols} + 1")
  list(GET fields 0 name)
  list(GET fields 6 section)
  string(STRIP "${name}" name)
  string(STRIP "${section}" section)
  if(section MATCHES "${writable}" AND NOT section MATCHES "${read_only}"
     AND NOT name MATCHES "${tools_own}")
    string(APPEND found "\n  ${name} (${section})")
  endif()
endforeach()

if(symbols EQUAL 0)
  message(FATAL_ERROR "no symbols read from ${OBJECTS}")
endif()
if(found)
  message(FATAL_ERROR "mutable state outside the Process:${found}")
endif()
message(STATUS "${symbols} symbols, none of them a variable the program may write")
