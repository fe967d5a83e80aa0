# applauncher-bundle, the packagers' tool that makes a bundle around the
# launcher.  Never part of a bundle.  It reads back the configuration file
# it writes with the launcher's own parser (launchercore), and writes
# Info.plist through the tools' property-list library (toolcore).
file(GLOB BUNDLE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/bundle/*.cpp)
list(FILTER BUNDLE_SOURCES EXCLUDE REGEX "/BundleMain\\.cpp$")
# The bundle's layout is the launcher's own start-up's (BundleStartup).
add_library(bundlecore STATIC ${BUNDLE_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/applauncher/BundleStartup.cpp)
target_include_directories(bundlecore PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/bundle
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/applauncher)
target_link_libraries(bundlecore PUBLIC launchercore toolcore)

add_executable(applauncher-bundle
  ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/bundle/BundleMain.cpp)
target_compile_definitions(applauncher-bundle PRIVATE VANTREL_VERSION="${PROJECT_VERSION}")
target_link_libraries(applauncher-bundle PRIVATE bundlecore)
if(APPLE)
  target_link_options(applauncher-bundle PRIVATE "LINKER:-dead_strip")
endif()
# The launcher that goes into a bundle by default is the one built beside
# the tool.
add_dependencies(applauncher-bundle applauncher)
