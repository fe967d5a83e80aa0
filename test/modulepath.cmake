# A child program that prints SysInfo::getProcessModulePath(); the tests
# start copies of it through links and relative paths.
add_executable(modulepath_child ${CMAKE_CURRENT_SOURCE_DIR}/modulepath_child.cpp)
target_link_libraries(modulepath_child PRIVATE launchercore)
add_dependencies(launcher_tests modulepath_child)
target_compile_definitions(launcher_tests PRIVATE
  MODULEPATH_CHILD="$<TARGET_FILE:modulepath_child>")
