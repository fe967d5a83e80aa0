# The Check tests run the packagers' tool applauncher-check on bundles in
# temporary directories, beside the launcher itself.
add_dependencies(launcher_tests applauncher-check)
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/Json.cpp)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_CHECK_PATH="$<TARGET_FILE:applauncher-check>")
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/ZipWriter.cpp)
