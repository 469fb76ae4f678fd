# The include-order check (cmake/FrenicIncludeOrder.cmake) against small trees, one a row: each
# row writes its files below SCRATCH/<row>/src, runs the check as the build does, and says whether
# it must pass or which breaks it must name. Each row is a mistake the check could make.
#   cmake -DSCRIPT=<FrenicIncludeOrder.cmake> -DSCRATCH=<folder> -P include_order_test.cmake
if(NOT SCRIPT OR NOT SCRATCH)
  message(FATAL_ERROR "usage: cmake -DSCRIPT=<check> -DSCRATCH=<folder> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(order "base,registers,frames|lists,cycle,driver")
set(failed_rows 0)

# row(<name> LAYERS <rank,rank,...> FILES <path> <text>... [PASS] [NAMES <text>...]
#     [NOT_NAMES <text>...])
# The texts of FILES are written as they are; the check's message must hold each text of NAMES
# and none of NOT_NAMES. PASS: the check must accept the tree.
function(row name)
  cmake_parse_arguments(PARSE_ARGV 1 row "PASS" "LAYERS" "FILES;NAMES;NOT_NAMES")
  if(NOT row_LAYERS)
    set(row_LAYERS ${order})
  endif()
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(tree ${SCRATCH}/${folder})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/src)
  list(LENGTH row_FILES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET row_FILES ${i} path)
    list(GET row_FILES ${j} text)
    file(WRITE ${tree}/src/${path} "${text}")
  endforeach()

  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${tree}/src -DLAYERS=${row_LAYERS} -DSHOWN_FROM=${tree}
            -P ${SCRIPT}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " said "${output}")  # the message wraps long lines
  set(wrong "")
  if(row_PASS AND NOT status EQUAL 0)
    set(wrong "refused a tree that keeps the order: ${said}")
  elseif(NOT row_PASS AND status EQUAL 0)
    set(wrong "accepted a tree against the order")
  endif()
  foreach(text IN LISTS row_NAMES)
    string(FIND "${said}" "${text}" at)
    if(at LESS 0)
      string(APPEND wrong " does not say \"${text}\": ${said}")
    endif()
  endforeach()
  foreach(text IN LISTS row_NOT_NAMES)
    string(FIND "${said}" "${text}" at)
    if(at GREATER_EQUAL 0)
      string(APPEND wrong " says \"${text}\": ${said}")
    endif()
  endforeach()
  if(wrong)
    message(SEND_ERROR "row \"${name}\": ${wrong}")
    math(EXPR failed "${failed_rows} + 1")
    set(failed_rows ${failed} PARENT_SCOPE)
  endif()
endfunction()

row("own folder, the ranks below, and what names no layer" PASS
  FILES
    base/hot.h "#pragma once\n"
    registers/store.h "#include \"base/hot.h\"\n"
    frames/frame.h "#include \"frames/other.h\"\n#include \"registers/store.h\"\n#include \"base/hot.h\"\n"
    frames/frame.cpp "#include \"frames/frame.h\"\n#include \"frenic_driver.h\"\n#include <QtCore/QString>\n#include \"support/replies.h\"\n"
    lists/rules.h "#include \"registers/store.h\"\n"
    cycle/log.h "#include \"frames/frame.h\"\n#include \"lists/rules.h\"\n"
    driver/driver.cpp "#include \"cycle/log.h\"\n#include \"frames/frame.h\"\n#include \"base/hot.h\"\n")

row("an include of a rank above, with its file and line"
  FILES
    base/hot.h "#pragma once\n"
    frames/frame.cpp "#include \"frames/frame.h\"\n\n#include \"driver/driver.h\"\n"
  NAMES "src/frames/frame.cpp:3: #include \"driver/driver.h\": driver stands above frames")

row("one rank down is not enough: the whole order counts"
  FILES base/hot.h "#include \"registers/store.h\"\n"
  NAMES "src/base/hot.h:1: #include \"registers/store.h\": registers stands above base")

row("folders side by side include neither other"
  FILES
    frames/frame.cpp "#include \"lists/rules.h\"\n"
    lists/rules.cpp "#include \"frames/frame.h\"\n"
  NAMES "src/frames/frame.cpp:1: #include \"lists/rules.h\": frames and lists stand side by side"
        "src/lists/rules.cpp:1: #include \"frames/frame.h\": lists and frames stand side by side")

row("angle brackets and spaces in the directive count"
  FILES
    lists/rules.cpp "#include <cycle/log.h>\n  #  include   \"driver/driver.h\"\n"
  NAMES "src/lists/rules.cpp:1: #include \"cycle/log.h\"" "src/lists/rules.cpp:2: #include \"driver/driver.h\"")

row("a commented-out include and an include-like text are none" PASS
  FILES
    frames/frame.cpp "// #include \"driver/driver.h\"\nconst char* text = \"#include \\\"driver/driver.h\\\"\";\n")

row("lines are counted through empty lines, ';', brackets and line continuations"
  FILES
    frames/frame.cpp "int words[2];\n\nint table[\n  2] = {};\n#define TWO \\\n  2\n\n#include \"cycle/log.h\"\n"
  NAMES "src/frames/frame.cpp:8: #include \"cycle/log.h\"")

row("a deeper file belongs to its top folder"
  FILES frames/packed/layout.h "#include \"cycle/log.h\"\n"
  NAMES "src/frames/packed/layout.h:1: #include \"cycle/log.h\": cycle stands above frames")

row("climbing with .. is refused"
  FILES frames/frame.cpp "#include \"../driver/driver.h\"\n"
  NAMES "src/frames/frame.cpp:1: #include \"../driver/driver.h\": climbs out of its folder")

row("a file in a folder of no layer, or in the root, is refused"
  FILES
    extra/helper.h "#pragma once\n"
    main.cpp "int main() { return 0; }\n"
    notes.txt "not a source file\n"
  NAMES "src/extra/helper.h: its folder extra is no layer" "src/main.cpp: lies directly in the root"
  NOT_NAMES "notes.txt")

row("every break is named, not only the first"
  FILES
    base/a.h "#include \"driver/d.h\"\n"
    registers/b.h "#include \"cycle/c.h\"\n"
  NAMES "2 break(s)" "src/base/a.h:1" "src/registers/b.h:1")

row("a folder named twice makes no order"
  LAYERS "base,frames|base,driver"
  FILES base/a.h "#pragma once\n"
  NAMES "base stands in it twice")

# The tools' order: five ranks, three folders side by side on the fourth.
row("the host program's order" PASS
  LAYERS "codes,link,cycle,output|mqtt|commissioning,app"
  FILES
    codes/trace.h "#pragma once\n"
    link/serial_line.h "#include \"codes/trace.h\"\n"
    cycle/poller.h "#include \"link/serial_line.h\"\n#include \"codes/trace.h\"\n"
    mqtt/gateway.h "#include \"cycle/poller.h\"\n"
    app/main.cpp "#include \"mqtt/gateway.h\"\n#include \"output/report.h\"\n#include \"commissioning/backup.h\"\n")

row("the host program's outlets include neither other"
  LAYERS "codes,link,cycle,output|mqtt|commissioning,app"
  FILES
    mqtt/gateway.cpp "#include \"output/report.h\"\n"
    link/serial_line.cpp "#include \"app/options.h\"\n"
  NAMES "mqtt and output stand side by side" "app stands above link")

if(failed_rows GREATER 0)
  message(FATAL_ERROR "${failed_rows} row(s) of the include-order check failed")
endif()
