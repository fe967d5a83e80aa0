# Pieces of the launch-cost benchmark (bench/launch_cost): the reference C
# launcher and a runtime library whose JLI_Launch does nothing.
add_executable(reference_launch ${CMAKE_CURRENT_SOURCE_DIR}/reference_launch.c)
target_link_libraries(reference_launch PRIVATE ${CMAKE_DL_LIBS})

add_library(jli_null MODULE ${CMAKE_CURRENT_SOURCE_DIR}/jli_null.c)
set_target_properties(jli_null PROPERTIES
  PREFIX "lib" OUTPUT_NAME "jli" SUFFIX ".dylib"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/jlinull)
