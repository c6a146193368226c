# Run by CPack in the staging folder before the .deb is made: Debian keeps manual pages and the
# changelog compressed with gzip -9n (no name or time stamp, so the package builds the same twice).
file(GLOB_RECURSE uncompressed
     ${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]
     ${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog)
foreach(file IN LISTS uncompressed)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
