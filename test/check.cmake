# The Check tests run the packagers' tool applauncher-check on bundles in
# temporary directories, beside the launcher itself.
add_dependencies(launcher_tests applauncher-check)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_CHECK_PATH="$<TARGET_FILE:applauncher-check>")
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/ZipWriter.cpp)
# They read its JSON output with nlohmann-json (support/Json.h).
target_link_libraries(launcher_tests PRIVATE jsonheaders)
