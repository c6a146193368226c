# Run by CPack before the .deb is made: without file, CPack cannot make it, and without
# dpkg-shlibdeps (dpkg-dev) it makes it silently without the libraries the programs depend on.
cmake_policy(SET CMP0109 NEW)  # A tool is a file we may execute.
foreach(tool file dpkg-shlibdeps)
  find_program(tool_path_${tool} ${tool})
  if(NOT tool_path_${tool})
    message(FATAL_ERROR "${tool} is missing: the .deb needs the packages file and dpkg-dev "
                        "(tools/install-deps.sh installs them)")
  endif()
endforeach()
