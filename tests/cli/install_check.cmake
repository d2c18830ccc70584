# Installs the build into a fresh prefix and runs the installed orvessa with
# nothing pointing back at the build tree.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

include(GNUInstallDirs)
set(exe ${PREFIX}/${CMAKE_INSTALL_BINDIR}/orvessa)
foreach(f ${exe}
          ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/libvkr.so.${VERSION}
          ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/liborvunz32.so
          ${PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/vkr/vkr.h
          ${PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/orvunz32.h
          ${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/orvessa.1
          ${PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/orvessa)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Run from an unrelated directory, with no library path set.
set(run env -u LD_LIBRARY_PATH ORVESSA_ROOT=${PREFIX}/root)
execute_process(COMMAND ${run} ${exe} --version WORKING_DIRECTORY ${PREFIX}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "orvessa ${VERSION}\n")
  message(FATAL_ERROR "installed orvessa --version: ${rc} '${out}'")
endif()
execute_process(COMMAND ${run} ${exe} cipher methods WORKING_DIRECTORY ${PREFIX}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "cipher methods available")
  message(FATAL_ERROR "installed orvessa cipher methods: ${rc} '${out}'")
endif()

# Both libraries of the project resolve inside the prefix.
execute_process(COMMAND env -u LD_LIBRARY_PATH ldd ${exe} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed")
endif()
foreach(lib libvkr liborvunz32)
  if(NOT deps MATCHES "${lib}[^\n]*=> ${PREFIX}/")
    message(FATAL_ERROR "${lib} does not resolve into ${PREFIX}:\n${deps}")
  endif()
endforeach()

# The console-database library is installed beside the core, where the
# installed program loads it from (never through the search path).
if(NOT EXISTS ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/libqdadb32.so OR NOT EXISTS ${PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/qdadb.h)
  message(FATAL_ERROR "the console-database library or its header is not installed")
endif()
execute_process(COMMAND ${run} ${exe} console init --db ${PREFIX}/console.db WORKING_DIRECTORY ${PREFIX}
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/console.db)
  message(FATAL_ERROR "installed orvessa console init: ${rc} '${err}'")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed orvessa runs from ${PREFIX}")
