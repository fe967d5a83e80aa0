# Whole launches of the launcher under valgrind's memcheck (see memcheck).
# Not in the sanitizer build: valgrind cannot run sanitized programs.  The
# script exits 77, and CTest counts the test as skipped, when valgrind is
# not installed.
if(NOT VANTREL_SANITIZE AND TARGET applauncher)
  add_test(NAME memcheck
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/memcheck
            $<TARGET_FILE:applauncher> $<TARGET_FILE:jli_recorder>)
  set_tests_properties(memcheck PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
