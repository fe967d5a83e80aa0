# The child program that the run-frame tests start, to see the frame's own
# standard error stream and exit status.
add_executable(runframe_child ${CMAKE_CURRENT_SOURCE_DIR}/runframe_child.cpp)
target_link_libraries(runframe_child PRIVATE launchercore)
add_dependencies(launcher_tests runframe_child)
target_compile_definitions(launcher_tests PRIVATE
  RUNFRAME_CHILD="$<TARGET_FILE:runframe_child>")
