# Run by the install (install(CODE) in analytics/CMakeLists.txt) after the libraries are copied:
# the installed libraries keep their symbols but lose their debug information, which would make
# them many times their size. The shared library's goes to "<libdir>/.debug/<name>.debug", where
# gdb finds it through the debug link added to the library; the archive's is dropped (a host that
# debugs into the library builds it itself).
#   LIBDIR   the folder the libraries were installed to
#   SHARED   the shared library's file name (the real file, not a symbolic link)
#   ARCHIVE  the archive's file name
#   OBJCOPY, STRIP  the tools
foreach(variable LIBDIR SHARED ARCHIVE OBJCOPY STRIP)
  if(NOT ${variable})
    message(FATAL_ERROR "StripInstalledLibraries: ${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${errors}")
  endif()
endfunction()

set(debug_file "${LIBDIR}/.debug/${SHARED}.debug")
file(MAKE_DIRECTORY "${LIBDIR}/.debug")
message(STATUS "Splitting off debug information: ${debug_file}")
run(${OBJCOPY} --only-keep-debug "${LIBDIR}/${SHARED}" "${debug_file}")
run(${STRIP} --strip-debug "${LIBDIR}/${SHARED}")
run(${OBJCOPY} --remove-section=.gnu_debuglink "--add-gnu-debuglink=${debug_file}" "${LIBDIR}/${SHARED}")
message(STATUS "Stripping debug information: ${LIBDIR}/${ARCHIVE}")
run(${STRIP} --strip-debug "${LIBDIR}/${ARCHIVE}")
