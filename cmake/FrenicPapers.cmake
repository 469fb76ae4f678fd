# The papers the Debian packages carry, included by FrenicPackage.cmake once the packages' names
# are known:
#
#   /usr/share/doc/<package>/copyright       every package: the licence (LICENSE), in Debian's
#   /usr/share/doc/<package>/changelog.gz    machine-readable form; the changelog, gzipped

set(frenic_papers ${PROJECT_BINARY_DIR}/papers)

# copyright: the copyright line and the terms of LICENSE, in the copyright format 1.0.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE frenic_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" frenic_copyright "${frenic_license}")
set(frenic_copyright ${CMAKE_MATCH_1})
string(FIND "${frenic_license}" "Permission is hereby granted" frenic_terms_start)
if(NOT frenic_copyright OR frenic_terms_start LESS 0)
  message(FATAL_ERROR "LICENSE has no copyright line or no terms to put in the packages' copyright")
endif()
string(SUBSTRING "${frenic_license}" ${frenic_terms_start} -1 frenic_license_terms)
string(STRIP "${frenic_license_terms}" frenic_license_terms)
# Each line indented by one space, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" frenic_license_terms "${frenic_license_terms}")
string(REPLACE "\n" "\n " frenic_license_terms " ${frenic_license_terms}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${frenic_papers}/doc/copyright @ONLY)

# changelog: the one entry, of this version; its date is the man pages' date too.
set(frenic_debian_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${frenic_papers}/doc/changelog @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in frenic_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT frenic_trailer MATCHES ", ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog.in: no date in its trailer line \"${frenic_trailer}\"")
endif()
set(frenic_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND frenic_months ${CMAKE_MATCH_2} frenic_month)
math(EXPR frenic_month "${frenic_month} + 1" OUTPUT_FORMAT DECIMAL)
if(frenic_month LESS 10)
  set(frenic_month 0${frenic_month})
endif()
set(frenic_release_date ${CMAKE_MATCH_3}-${frenic_month}-${CMAKE_MATCH_1})

find_program(FRENIC_GZIP gzip REQUIRED)
set(frenic_paper_files)

# gzip as Debian asks: best compression, no name or time stamp inside (the same bytes each build).
function(frenic_gzip file)
  get_filename_component(directory ${file} DIRECTORY)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${FRENIC_GZIP} -9nkf ${name}
    WORKING_DIRECTORY ${directory}
    DEPENDS ${file}
    VERBATIM)
endfunction()

frenic_gzip(${frenic_papers}/doc/changelog)
list(APPEND frenic_paper_files ${frenic_papers}/doc/changelog.gz)

add_custom_target(frenic_papers ALL DEPENDS ${frenic_paper_files})

# Every package has the copyright and the changelog in its own doc folder (a tools package only
# where the tools are built).
set(frenic_components runtime dev)
if(TARGET frenic-poll OR TARGET frenic-sim)
  list(APPEND frenic_components tools)
endif()
foreach(component ${frenic_components})
  string(TOUPPER ${component} frenic_component)
  install(FILES ${frenic_papers}/doc/copyright ${frenic_papers}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${frenic_component}_PACKAGE_NAME}
    COMPONENT ${component})
endforeach()

unset(frenic_papers)
unset(frenic_license)
unset(frenic_license_terms)
unset(frenic_copyright)
unset(frenic_terms_start)
unset(frenic_debian_version)
unset(frenic_trailer)
unset(frenic_months)
unset(frenic_month)
unset(frenic_release_date)
unset(frenic_paper_files)
unset(frenic_component)
unset(frenic_components)
