# A library the product loads with dlopen keeps no thread-local storage: its
# block would be dynamic TLS, which the leak checker of the sanitizer build
# misreads when the block happens to start 16 bytes into a page.
foreach(lib ${LIBS})
  execute_process(COMMAND readelf -lW ${lib} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${lib}")
  endif()
  if(out MATCHES "\n +TLS ")
    message(FATAL_ERROR "${lib} has a thread-local segment; keep per-thread state under a thread key")
  endif()
endforeach()
