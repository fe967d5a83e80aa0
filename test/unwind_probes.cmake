# Programs whose unwind tables the binary checks of the macOS cross build
# read (scripts/check-macos-binaries): a C++ program that throws and
# catches, and a C program whose personality routine is the system's (an
# import that dyld binds), each linked as the products are and with
# chained fixups (the pointers dyld fixes up at load time, newer linkers'
# default).  Built for macOS only, beside the stand-in runtime libraries.
if(NOT APPLE)
  return()
endif()

function(add_unwind_probe target source)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${source})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/unwind)
  target_link_options(${target} PRIVATE ${ARGN})
endfunction()

add_unwind_probe(throw-catch unwind_probe.cpp)
add_unwind_probe(throw-catch-chained unwind_probe.cpp "LINKER:-fixup_chains")
add_unwind_probe(cleanup unwind_probe_cleanup.c)
add_unwind_probe(cleanup-chained unwind_probe_cleanup.c "LINKER:-fixup_chains")
target_compile_options(cleanup PRIVATE -fexceptions)
target_compile_options(cleanup-chained PRIVATE -fexceptions)
