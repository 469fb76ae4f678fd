# Fails unless the module's dynamic symbol table defines exactly the symbols in EXPECTED (the
# host's entry points, read from the entry-point list, and the driver class's default constructor
# in its two forms; given comma-separated).
string(REPLACE "," ";" expected "${EXPECTED}")
list(LENGTH expected expected_count)
if(expected_count LESS 3)
  message(FATAL_ERROR "no list of expected exports given (EXPECTED=${EXPECTED})")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  # "<value> <type> <name>"; an absolute symbol (type A) is the linker's, not ours
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ ]+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND found "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  message(FATAL_ERROR "exports differ from the host's names\n  not exported: ${missing}\n  exported besides: ${extra}")
endif()
message(STATUS "exports: ${found}")
