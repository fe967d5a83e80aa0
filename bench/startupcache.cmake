# A piece of the start-up cache benchmark (bench/startup_cache): a runtime
# launcher library that stands in for a JDK 25, for the launcher's own work
# per start.
add_library(jli_cache_standin MODULE ${CMAKE_CURRENT_SOURCE_DIR}/jli_cache_standin.c)
set_target_properties(jli_cache_standin PROPERTIES
  PREFIX "lib" OUTPUT_NAME "jli" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/jlicachestandin)
