# The CI script and the macOS toolchain's set-up, which their tests run on
# copies of the tree or with a host made to look like another.
target_compile_definitions(launcher_tests PRIVATE
  CI_RUN_SCRIPT="${PROJECT_SOURCE_DIR}/.ci/run"
  MACOS_TOOLCHAIN_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/macos-toolchain")
