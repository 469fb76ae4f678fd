# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS), before it copies them
# to the build folder: each -dbgsym package put right by packaging/debug-package.sh.
foreach(frenic_file IN LISTS CPACK_PACKAGE_FILES)
  if(frenic_file MATCHES "-dbgsym_[^/]*\\.ddeb$")
    execute_process(COMMAND bash ${CPACK_FRENIC_DEBUG_PACKAGE_SCRIPT} ${frenic_file}
      RESULT_VARIABLE frenic_result)
    if(NOT frenic_result EQUAL 0)
      message(FATAL_ERROR "packaging/debug-package.sh failed on ${frenic_file}")
    endif()
  endif()
endforeach()
