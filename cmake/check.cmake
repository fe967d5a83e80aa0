# applauncher-check, the packagers' tool that shows what the launcher of a
# bundle would do.  Never part of a bundle.  It runs the launcher's own
# start-up sequence, and its own _NSGetExecutablePath (CheckedExecutable)
# takes the place of the library's and the system's at link time.
file(GLOB CHECK_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/check/*.cpp)
add_executable(applauncher-check ${CHECK_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/applauncher/BundleStartup.cpp)
target_include_directories(applauncher-check PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/applauncher
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/check)
target_link_libraries(applauncher-check PRIVATE launchercore ${PLATFORM_LIBS})
if(APPLE)
  target_link_options(applauncher-check PRIVATE "LINKER:-dead_strip")
endif()
