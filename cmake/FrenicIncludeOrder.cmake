# The include order of a source tree, checked. Each folder of the tree is a layer; the layers are
# written once, in one order from the bottom up; a file includes headers of its own folder and of
# the layers below it, never of a layer above it or beside it.
#
#   frenic_check_include_order(ROOT <dir> LAYERS <rank>... [BEFORE <target>...])
#
#   ROOT    the tree. Every source file below it (.h .hh .hpp .hxx .c .cc .cpp .cxx) lies in one
#           of its folders, the first component of the file's path below ROOT.
#   LAYERS  the folders by rank, from the bottom up. A rank is one folder, or several joined by
#           '|' (quote it): folders side by side, which do not include each other.
#   BEFORE  targets whose build runs the check again first, whenever a file below ROOT changed,
#           so that an include written after configuring stops the build too.
#
# The check runs when the function is called, at configure time. An include is
# `#include "<folder>/..."` (or with angle brackets); one whose first component names no layer
# (a header of include/, the tests' "support/...", a library's <QtCore/...>) is none of the order's
# business. An include that climbs with "..", and a source file directly in ROOT or in a folder
# that is no layer, break the order as well. Every break is listed, with the file, the line, the
# include and the reason, and configuring stops with FATAL_ERROR.
#
# The driver's order, in the top CMakeLists.txt:
#   frenic_check_include_order(ROOT ${CMAKE_CURRENT_SOURCE_DIR}/src
#     LAYERS base registers "frames|lists" cycle driver BEFORE frenic_core)
#
# Run as a script, the same check: cmake -DROOT=<dir> -DLAYERS=<rank>,<rank>,... -P <this file>
# (commas between the ranks), optionally -DSHOWN_FROM=<dir> for the paths in the messages.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.21)  # the functions below keep the policies they are made with
endif()

# Sets `out_patterns` to the globbing patterns of the source files below `root`.
function(_frenic_include_order_patterns root out_patterns)
  set(patterns "")
  foreach(extension h hh hpp hxx c cc cpp cxx)
    list(APPEND patterns ${root}/*.${extension})
  endforeach()
  set(${out_patterns} "${patterns}" PARENT_SCOPE)
endfunction()

# Sets `out_breaks` to one message per break of the order `layers` (a list of ranks) in `root`.
# Paths in the messages are relative to `shown_from` when the file lies below it.
function(_frenic_include_order_breaks root layers shown_from out_breaks)
  set(breaks "")
  string(JOIN " <- " order ${layers})

  # The rank of each folder; a folder named twice, or a rank with an empty name, is an error of
  # the order itself.
  set(folders "")
  set(rank 0)
  foreach(layer IN LISTS layers)
    string(REPLACE "|" ";" side_by_side "${layer}")
    foreach(folder IN LISTS side_by_side)
      if(folder STREQUAL "" OR folder MATCHES "[/\\\\ ]")
        message(FATAL_ERROR "include order ${order}: \"${layer}\" names no folder of ${root}")
      endif()
      if(folder IN_LIST folders)
        message(FATAL_ERROR "include order ${order}: ${folder} stands in it twice")
      endif()
      list(APPEND folders ${folder})
      set(rank_of_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()

  _frenic_include_order_patterns(${root} patterns)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})
  list(SORT files)

  foreach(file IN LISTS files)
    set(shown ${file})
    if(shown_from)
      file(RELATIVE_PATH relative ${shown_from} ${file})
      if(NOT relative MATCHES "^\\.\\./")
        set(shown ${relative})
      endif()
    endif()
    file(RELATIVE_PATH below_root ${root} ${file})
    if(NOT below_root MATCHES "^([^/]+)/")
      list(APPEND breaks "${shown}: lies directly in the root, in no layer")
      continue()
    endif()
    set(own ${CMAKE_MATCH_1})
    if(NOT own IN_LIST folders)
      list(APPEND breaks "${shown}: its folder ${own} is no layer")
      continue()
    endif()
    set(own_rank ${rank_of_${own}})

    # One list element per line. Characters that a CMake list treats specially (';' separates,
    # '\' escapes, '[' and ']' group) are replaced first: no include path of interest holds them.
    file(READ ${file} content)
    string(REPLACE "\\" "/" content "${content}")
    string(REPLACE ";" "," content "${content}")
    string(REPLACE "[" "(" content "${content}")
    string(REPLACE "]" ")" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
        continue()
      endif()
      set(path ${CMAKE_MATCH_1})
      set(where "${shown}:${number}: #include \"${path}\"")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND breaks "${where}: climbs out of its folder with \"..\"; name the folder instead")
        continue()
      endif()
      if(NOT path MATCHES "^([^/]+)/")
        continue()
      endif()
      set(included ${CMAKE_MATCH_1})
      if(NOT included IN_LIST folders OR included STREQUAL own)
        continue()
      endif()
      set(included_rank ${rank_of_${included}})
      if(included_rank EQUAL own_rank)
        list(APPEND breaks "${where}: ${own} and ${included} stand side by side")
      elseif(included_rank GREATER own_rank)
        list(APPEND breaks "${where}: ${included} stands above ${own}")
      endif()
    endforeach()
  endforeach()
  set(${out_breaks} "${breaks}" PARENT_SCOPE)
endfunction()

function(_frenic_include_order_stop root layers breaks)
  list(LENGTH breaks count)
  string(JOIN " <- " order ${layers})
  string(REPLACE ";" "\n  " listed "${breaks}")
  message(FATAL_ERROR
    "${count} break(s) of the include order of ${root}, ${order}:\n  ${listed}\n")
endfunction()

function(frenic_check_include_order)
  cmake_parse_arguments(PARSE_ARGV 0 order "" "ROOT" "LAYERS;BEFORE")
  if(order_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "frenic_check_include_order: unknown arguments ${order_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT order_ROOT OR NOT IS_DIRECTORY ${order_ROOT})
    message(FATAL_ERROR "frenic_check_include_order: ROOT must name a folder (${order_ROOT})")
  endif()
  if(NOT order_LAYERS)
    message(FATAL_ERROR "frenic_check_include_order: no LAYERS for ${order_ROOT}")
  endif()
  get_filename_component(root ${order_ROOT} ABSOLUTE)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})  # this file, wherever the caller is

  _frenic_include_order_breaks(${root} "${order_LAYERS}" ${CMAKE_SOURCE_DIR} breaks)
  if(breaks)
    _frenic_include_order_stop(${root} "${order_LAYERS}" "${breaks}")
  endif()

  if(order_BEFORE)
    # Ranks go to the script between commas: a ';' would split the command's argument.
    string(JOIN "," layers_argument ${order_LAYERS})
    _frenic_include_order_patterns(${root} patterns)
    file(GLOB_RECURSE sources LIST_DIRECTORIES false CONFIGURE_DEPENDS ${patterns})
    file(RELATIVE_PATH relative_root ${CMAKE_SOURCE_DIR} ${root})
    string(MAKE_C_IDENTIFIER "include_order_${relative_root}" name)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DLAYERS=${layers_argument}
              -DSHOWN_FROM=${CMAKE_SOURCE_DIR} -P ${script}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${sources} ${script}
      COMMENT "Checking the include order of ${relative_root}"
      VERBATIM)
    add_custom_target(${name} DEPENDS ${stamp})
    foreach(target IN LISTS order_BEFORE)
      add_dependencies(${target} ${name})
    endforeach()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ROOT OR NOT IS_DIRECTORY ${ROOT} OR NOT LAYERS)
    message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DLAYERS=<rank>,<rank>,... -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  get_filename_component(root ${ROOT} ABSOLUTE)
  string(REPLACE "," ";" layers "${LAYERS}")
  _frenic_include_order_breaks(${root} "${layers}" "${SHOWN_FROM}" breaks)
  if(breaks)
    _frenic_include_order_stop(${root} "${layers}" "${breaks}")
  endif()
endif()
