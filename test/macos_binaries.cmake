# The checks of the macOS cross build's products (scripts/check-macos-binaries),
# run by the Linux tests with this build's macho-check.  Skipped when the
# macos preset has not been built, unless VANTREL_REQUIRE_MACOS=1.
# VANTREL_MACOS_BUILD is also where the tests that run the tools on the
# cross-built launcher and test runtime find them (support/MacosBuild.h).
set(VANTREL_MACOS_BUILD ${PROJECT_SOURCE_DIR}/build/macos CACHE PATH
  "Build folder of the macos preset, whose binaries the tests check")
add_test(NAME macos_binaries
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-macos-binaries
          --tool $<TARGET_FILE:macho-check> ${VANTREL_MACOS_BUILD})
set_tests_properties(macos_binaries PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
target_compile_definitions(launcher_tests PRIVATE
  VANTREL_MACOS_BUILD="${VANTREL_MACOS_BUILD}"
  CHECK_MACOS_BINARIES="${PROJECT_SOURCE_DIR}/scripts/check-macos-binaries"
  MACHO_CHECK="$<TARGET_FILE:macho-check>")
add_dependencies(launcher_tests macho-check)
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/MacosBuild.cpp)
