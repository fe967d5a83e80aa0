# The end-to-end tests lay out bundles around copies of the built launcher
# executable and start them as processes.
add_dependencies(launcher_tests applauncher)
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/LauncherBundle.cpp)
target_compile_definitions(launcher_tests PRIVATE
  APPLAUNCHER_PATH="$<TARGET_FILE:applauncher>")
# Sanitizer runtimes export interceptors of their own and install signal
# handlers; the tests that these affect need to know.
if(VANTREL_SANITIZE)
  target_compile_definitions(launcher_tests PRIVATE VANTREL_SANITIZED_BUILD=1)
endif()
