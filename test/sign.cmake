# applauncher-sign started as a process by the signing tests, and the
# composition of codesign's invocations (signcore) tested in the process.
add_dependencies(launcher_tests applauncher-sign)
target_link_libraries(launcher_tests PRIVATE signcore)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_SIGN_PATH="$<TARGET_FILE:applauncher-sign>")
