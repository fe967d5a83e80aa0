# The Bundle tests: the bundle maker's parts linked into the test program,
# and applauncher-bundle started as a process on folders in temporary
# directories, its bundles checked with applauncher-check and launched.
target_link_libraries(launcher_tests PRIVATE bundlecore)
add_dependencies(launcher_tests applauncher-bundle)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_BUNDLE_PATH="$<TARGET_FILE:applauncher-bundle>"
  VANTREL_VERSION="${PROJECT_VERSION}")

# Preloaded into the tool by the interrupt test: its symlink() raises a
# signal in the middle of the runtime's copy.  Built without the
# sanitizers, like the stand-in runtimes.
add_library(bundle_interrupt MODULE ${CMAKE_CURRENT_LIST_DIR}/bundle_interrupt.c)
target_compile_options(bundle_interrupt PRIVATE -fno-sanitize=all)
target_link_options(bundle_interrupt PRIVATE -fno-sanitize=all)
target_link_libraries(bundle_interrupt PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(launcher_tests bundle_interrupt)
target_compile_definitions(launcher_tests PRIVATE
  BUNDLE_INTERRUPT_PATH="$<TARGET_FILE:bundle_interrupt>")
