# The stand-in runtime libraries of the launch tests: jlirec/libjli.dylib
# records what its JLI_Launch receives (see jli_recorder.c), and
# jlinolaunch/libjli.dylib has no JLI_Launch.  They are built without the
# sanitizers, since sanitized and plain processes alike load them.
find_package(Threads REQUIRED)

function(add_jli_library target dir)
  add_library(${target} MODULE ${CMAKE_CURRENT_LIST_DIR}/jli_recorder.c)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME jli PREFIX lib SUFFIX .dylib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${dir})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(launcher_tests ${target})
endfunction()

add_jli_library(jli_recorder jlirec)
add_jli_library(jli_nolaunch jlinolaunch)
target_compile_definitions(jli_nolaunch PRIVATE JLI_RECORDER_NO_LAUNCH)

target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/JliRecord.cpp)
target_compile_definitions(launcher_tests PRIVATE
  JLI_RECORDER_PATH="$<TARGET_FILE:jli_recorder>"
  JLI_NOLAUNCH_PATH="$<TARGET_FILE:jli_nolaunch>")
