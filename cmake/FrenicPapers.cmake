# The papers the Debian packages carry, included by FrenicPackage.cmake once the packages' names
# are known:
#
#   /usr/share/doc/<package>/copyright            every package: the licence (LICENSE), in
#                                                 Debian's machine-readable form;
#   /usr/share/doc/<package>/changelog.Debian.gz  the packages' changelog, gzipped
#   /usr/share/man/man1/frenic-poll.1.gz          the tools package: the man pages
#   /usr/share/man/man1/frenic-sim.1.gz
#   /usr/share/bash-completion/completions/frenic-poll, frenic-sim
#
# The man pages and the completions are made when the programs are built, from what each prints
# for --help (tools/papers/help_pages.cpp reads it): the options are written once, in the
# program, and a new option is in its page and its completion at the next build. They are made
# in ${PROJECT_BINARY_DIR}/papers/share/ as they install under /usr/share/, and checked there by
# packaging/check-papers.sh (a test, when the tests are built).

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

# changelog: the one entry, of this version (upstream version and revision, as the packages'
# own); its date is the man pages' date too. A package whose version has a revision is not
# native: its changelog is changelog.Debian, and changelog is left for the upstream one.
set(frenic_debian_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${frenic_papers}/doc/changelog.Debian
  @ONLY)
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

frenic_gzip(${frenic_papers}/doc/changelog.Debian)
list(APPEND frenic_paper_files ${frenic_papers}/doc/changelog.Debian.gz)

# A build for another machine cannot run its programs here: no man pages, no completions.
set(frenic_with_pages OFF)
if(TARGET frenic-poll AND TARGET frenic-sim)
  if(CMAKE_CROSSCOMPILING)
    message(STATUS "frenic: cross-compiling: the tools package has no man pages or completions")
  else()
    set(frenic_with_pages ON)
  endif()
endif()

if(frenic_with_pages)
  add_executable(frenic_help_pages ${PROJECT_SOURCE_DIR}/tools/papers/help_pages.cpp)
  target_compile_features(frenic_help_pages PRIVATE cxx_std_20)

  set(frenic_man ${frenic_papers}/share/man/man1)
  set(frenic_completions ${frenic_papers}/share/bash-completion/completions)
  file(MAKE_DIRECTORY ${frenic_man} ${frenic_completions})
  set(frenic_summary_frenic-poll
    "poll FRENIC5000G11S / FRENIC5000P11S inverters over a serial line through the driver module")
  set(frenic_summary_frenic-sim
    "simulate FRENIC5000G11S / FRENIC5000P11S inverters on a serial line")
  set(frenic_see_also_frenic-poll frenic-sim)
  set(frenic_see_also_frenic-sim frenic-poll)
  foreach(program frenic-poll frenic-sim)
    add_custom_command(OUTPUT ${frenic_man}/${program}.1
      COMMAND frenic_help_pages man --help-of $<TARGET_FILE:${program}> --name ${program}
        --summary ${frenic_summary_${program}} --source "frenic-driver ${PROJECT_VERSION}"
        --date ${frenic_release_date} --see-also ${frenic_see_also_${program}}
        --output ${frenic_man}/${program}.1
      DEPENDS frenic_help_pages ${program} ${PROJECT_SOURCE_DIR}/packaging/changelog.in
      COMMENT "Making the man page of ${program} from its --help"
      VERBATIM)
    frenic_gzip(${frenic_man}/${program}.1)
    add_custom_command(OUTPUT ${frenic_completions}/${program}
      COMMAND frenic_help_pages completion --help-of $<TARGET_FILE:${program}> --name ${program}
        --output ${frenic_completions}/${program}
      DEPENDS frenic_help_pages ${program}
      COMMENT "Making the bash completion of ${program} from its --help"
      VERBATIM)
    list(APPEND frenic_paper_files ${frenic_man}/${program}.1.gz ${frenic_completions}/${program})
    install(FILES ${frenic_man}/${program}.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    install(FILES ${frenic_completions}/${program}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
  endforeach()

  # The pages render without a warning, name every option of --help, and the completions offer
  # the options, a device after -p/--port (and frenic-sim's -D/--device) and files.
  if(FRENIC_BUILD_TESTS)
    add_test(NAME papers.man_pages_and_completions
      COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check-papers.sh ${frenic_papers}/share
        $<TARGET_FILE_DIR:frenic-poll>)
    set_tests_properties(papers.man_pages_and_completions PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

add_custom_target(frenic_papers ALL DEPENDS ${frenic_paper_files})

# Every package has the copyright and the changelog in its own doc folder (a tools package only
# where the tools are built).
set(frenic_components runtime dev)
if(TARGET frenic-poll OR TARGET frenic-sim)
  list(APPEND frenic_components tools)
endif()
foreach(component ${frenic_components})
  string(TOUPPER ${component} frenic_component)
  install(FILES ${frenic_papers}/doc/copyright ${frenic_papers}/doc/changelog.Debian.gz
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
unset(frenic_with_pages)
unset(frenic_component)
unset(frenic_components)
