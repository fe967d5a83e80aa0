# The Bundle tests: the bundle maker's parts linked into the test program,
# and applauncher-bundle started as a process on folders in temporary
# directories, its bundles checked with applauncher-check and launched.
target_link_libraries(launcher_tests PRIVATE bundlecore)
add_dependencies(launcher_tests applauncher-bundle)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_BUNDLE_PATH="$<TARGET_FILE:applauncher-bundle>"
  CMAKE_COMMAND_PATH="${CMAKE_COMMAND}"
  VANTREL_BUILD_DIR="${PROJECT_BINARY_DIR}"
  VANTREL_VERSION="${PROJECT_VERSION}")

# Preloaded into the tool by the tests of what may happen to it mid-run
# (a signal, a kill, a file system without an atomic exchange, a source
# file that changes).  Built without the sanitizers, like the stand-in
# runtimes.
add_library(bundle_faults MODULE ${CMAKE_CURRENT_LIST_DIR}/bundle_faults.c)
target_compile_options(bundle_faults PRIVATE -fno-sanitize=all)
target_link_options(bundle_faults PRIVATE -fno-sanitize=all)
target_link_libraries(bundle_faults PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(launcher_tests bundle_faults)
target_compile_definitions(launcher_tests PRIVATE
  BUNDLE_FAULTS_PATH="$<TARGET_FILE:bundle_faults>")
