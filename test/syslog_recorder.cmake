# The stand-in system log of the failure-notice tests (see syslog_recorder.c),
# preloaded into launcher processes; built without the sanitizers, like the
# stand-in runtimes.
add_library(syslog_recorder MODULE ${CMAKE_CURRENT_LIST_DIR}/syslog_recorder.c)
set_target_properties(syslog_recorder PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/syslogrec)
target_compile_options(syslog_recorder PRIVATE -fno-sanitize=all)
target_link_options(syslog_recorder PRIVATE -fno-sanitize=all)
add_dependencies(launcher_tests syslog_recorder)
target_compile_definitions(launcher_tests PRIVATE
  SYSLOG_RECORDER_PATH="$<TARGET_FILE:syslog_recorder>")
target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/SystemLogRecord.cpp)
