# The include order of a source tree made of folders in layers: a file may include its own
# folder's headers and those of the layers below it, never a layer above, nor another folder of
# its own layer. The configure step stops at the first breach, naming the file, the line and
# the include.
#
#   frenic_check_include_order(<root> LAYERS <lowest> ... <highest>)
#
# Each layer is one folder name under <root>, or several in one argument separated by spaces
# ("output mqtt commissioning"): folders of one layer stand side by side and do not include
# each other. Only includes written as "folder/file.h" with a folder of the layers are judged;
# system, Qt and other trees' headers are not.
function(frenic_check_include_order root)
  cmake_parse_arguments(ORDER "" "" "LAYERS" ${ARGN})
  set(rank 0)
  set(folders "")
  foreach(layer IN LISTS ORDER_LAYERS)
    string(REPLACE " " ";" members "${layer}")
    foreach(folder IN LISTS members)
      set(rank_of_${folder} ${rank})
      list(APPEND folders ${folder})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()

  set(breaches "")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
      "${root}/${folder}/*.h" "${root}/${folder}/*.cpp" "${root}/${folder}/*.c")
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      file(STRINGS "${source}" all_lines)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
        if(NOT included MATCHES "^([^/]+)/")
          continue()
        endif()
        set(target_folder ${CMAKE_MATCH_1})
        if(NOT DEFINED rank_of_${target_folder} OR target_folder STREQUAL folder)
          continue()
        endif()
        if(rank_of_${target_folder} LESS rank_of_${folder})
          continue()
        endif()
        list(FIND all_lines "${line}" index)
        math(EXPR line_number "${index} + 1")
        file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${source}")
        if(rank_of_${target_folder} EQUAL rank_of_${folder})
          set(why "${target_folder}/ stands beside ${folder}/")
        else()
          set(why "${target_folder}/ lies above ${folder}/")
        endif()
        string(APPEND breaches "\n  ${shown}:${line_number}: #include \"${included}\": ${why}")
      endforeach()
    endforeach()
  endforeach()
  if(breaches)
    string(REPLACE " " " | " shown_order "${ORDER_LAYERS}")
    string(REPLACE ";" " <- " shown_order "${shown_order}")
    message(FATAL_ERROR
      "Includes against the order of ${root} (${shown_order}; a folder includes only its own "
      "and those to its left):${breaches}")
  endif()
endfunction()
