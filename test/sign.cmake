# applauncher-sign started as a process by the signing tests.
add_dependencies(launcher_tests applauncher-sign)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_SIGN_PATH="$<TARGET_FILE:applauncher-sign>")
