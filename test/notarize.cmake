# applauncher-notarize run as a process against the notary stand-in
# (support/NotaryStandIn), and its options and command compositions
# tested in the process.
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/NotaryStandIn.cpp)
add_dependencies(launcher_tests applauncher-notarize)
target_link_libraries(launcher_tests PRIVATE notarizecore)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_NOTARIZE_PATH="$<TARGET_FILE:applauncher-notarize>")
# The bundle rows take bun's Developer ID signed executable from the npm
# cache that the signature tests fill (signature.cmake).
