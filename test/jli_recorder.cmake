# The stand-in runtime libraries of the launch tests: jlirec/libjli.dylib
# records what its JLI_Launch receives (see jli_recorder.c), and
# jlinolaunch/libjli.dylib has no JLI_Launch.  They are built without the
# sanitizers, since sanitized and plain processes alike load them.  A build
# without the tests (the macOS cross build) makes the libraries alone.
find_package(Threads REQUIRED)

# On macOS a dynamic library proper, named as the runtime's own is, where
# a loadable module would do for the loader alone.
if(APPLE)
  set(jli_kind SHARED)
  set(CMAKE_INSTALL_NAME_DIR @rpath)
  set(CMAKE_BUILD_WITH_INSTALL_NAME_DIR ON)
else()
  set(jli_kind MODULE)
endif()

function(add_jli_library target dir)
  add_library(${target} ${jli_kind} ${CMAKE_CURRENT_LIST_DIR}/jli_recorder.c)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME jli PREFIX lib SUFFIX .dylib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${dir})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  if(TARGET launcher_tests)
    add_dependencies(launcher_tests ${target})
  endif()
endfunction()

add_jli_library(jli_recorder jlirec)
add_jli_library(jli_nolaunch jlinolaunch)
target_compile_definitions(jli_nolaunch PRIVATE JLI_RECORDER_NO_LAUNCH)
if(NOT TARGET launcher_tests)
  return()
endif()

target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/JliRecord.cpp)
target_compile_definitions(launcher_tests PRIVATE
  JLI_RECORDER_PATH="$<TARGET_FILE:jli_recorder>"
  JLI_NOLAUNCH_PATH="$<TARGET_FILE:jli_nolaunch>")
