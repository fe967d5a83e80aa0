# The CI script, the macOS toolchain's set-up and the scripts that install
# what a build needs, which their tests run on copies of the tree or with a
# host made to look like another.
target_compile_definitions(launcher_tests PRIVATE
  CI_RUN_SCRIPT="${PROJECT_SOURCE_DIR}/.ci/run"
  MACOS_TOOLCHAIN_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/macos-toolchain"
  VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VANTREL_CMAKE_CACHE="${CMAKE_BINARY_DIR}/CMakeCache.txt")

# The include graph against the layers (scripts/check-layers).
add_test(NAME layers COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers ${PROJECT_SOURCE_DIR})
