# launcher_fuzz runs the start-up sequence itself, and launches through the
# recording stand-in runtime without a record file: a JLI_Launch that writes
# nothing and returns JLI_RESULT.  Like in the tests, the library is built
# without the sanitizers.
find_package(Threads REQUIRED)

target_compile_definitions(launcher_fuzz PRIVATE
  JLI_FUZZ_LIBRARY="$<TARGET_FILE:jli_fuzz>")

add_library(jli_fuzz MODULE ${PROJECT_SOURCE_DIR}/test/jli_recorder.c)
set_target_properties(jli_fuzz PROPERTIES
  OUTPUT_NAME jli PREFIX lib SUFFIX .dylib
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/jlifuzz)
target_compile_options(jli_fuzz PRIVATE -fno-sanitize=all)
target_link_options(jli_fuzz PRIVATE -fno-sanitize=all)
target_link_libraries(jli_fuzz PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(launcher_fuzz jli_fuzz)
