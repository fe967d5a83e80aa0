# A loadable library for the Dll tests, found by path at run time.
add_library(dll_testlib MODULE ${CMAKE_CURRENT_SOURCE_DIR}/dll_testlib.c)
add_dependencies(launcher_tests dll_testlib)
target_compile_definitions(launcher_tests PRIVATE
  DLL_TESTLIB="$<TARGET_FILE:dll_testlib>")
