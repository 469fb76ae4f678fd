# The module's export list, made from the one list of entry points in include/frenic_driver.h
# (the FRENIC_ENTRY_POINTS macro, one `X(result, Name, (parameters))` per entry point), so that
# the declarations, a host's resolver and the exports cannot drift apart.
#
# Sets FRENIC_ENTRY_POINT_NAMES (the thirteen names, in the list's order), FRENIC_EXPORTED_SYMBOLS
# (those and the driver class's default constructor) and FRENIC_EXPORTS_MAP (the linker's version
# script, written to the build folder).

set(frenic_header ${PROJECT_SOURCE_DIR}/include/frenic_driver.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${frenic_header})
file(READ ${frenic_header} frenic_header_text)

# The macro's body: from its #define to the first line that does not end in a backslash.
string(REGEX MATCH "#define FRENIC_ENTRY_POINTS\\(X\\)([^\n]*\\\\\n)*[^\n]*\n" frenic_list
  "${frenic_header_text}")
if(NOT frenic_list)
  message(FATAL_ERROR "${frenic_header} has no FRENIC_ENTRY_POINTS(X) list")
endif()
string(REGEX MATCHALL "\n[ \t]*X\\([^,]+,[ \t]*[A-Za-z_][A-Za-z_0-9]*[ \t]*," frenic_entries
  "${frenic_list}")
set(FRENIC_ENTRY_POINT_NAMES "")
foreach(entry IN LISTS frenic_entries)
  string(REGEX REPLACE ".*,[ \t]*([A-Za-z_][A-Za-z_0-9]*)[ \t]*,$" "\\1" name "${entry}")
  list(APPEND FRENIC_ENTRY_POINT_NAMES ${name})
endforeach()
list(LENGTH FRENIC_ENTRY_POINT_NAMES frenic_count)
if(frenic_count EQUAL 0)
  message(FATAL_ERROR "no entry point read from the FRENIC_ENTRY_POINTS list in ${frenic_header}")
endif()

# The driver class's default constructor, complete-object and base-object forms.
set(FRENIC_EXPORTED_SYMBOLS ${FRENIC_ENTRY_POINT_NAMES}
  _ZN19FRENIC5000G11S_P11SC1Ev _ZN19FRENIC5000G11S_P11SC2Ev)

set(frenic_map "/* Made by the build from the entry-point list in include/frenic_driver.h: the\n")
string(APPEND frenic_map "   host's entry points and the driver class's default constructor.\n")
string(APPEND frenic_map "   Nothing else leaves the module. */\n{\n  global:\n")
foreach(symbol IN LISTS FRENIC_EXPORTED_SYMBOLS)
  string(APPEND frenic_map "    ${symbol};\n")
endforeach()
string(APPEND frenic_map "  local:\n    *;\n};\n")
set(FRENIC_EXPORTS_MAP ${PROJECT_BINARY_DIR}/exports.map)
file(CONFIGURE OUTPUT ${FRENIC_EXPORTS_MAP} CONTENT "${frenic_map}" @ONLY)

unset(frenic_header)
unset(frenic_header_text)
unset(frenic_list)
unset(frenic_entries)
unset(frenic_count)
unset(frenic_map)
