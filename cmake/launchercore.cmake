# launchercore: the launcher's code, which the launcher, the tools, the
# tests, the benchmarks and the fuzz targets link.
#
# The platform decides which folders take part: share knows no platform,
# unix holds what every Unix-like system shares, macosx what macOS has, and
# linux the stand-ins for the macOS calls that Linux lacks (the launcher's own
# start-up, BundleStartup, is in share: the tools that run it link it here).  What needs a
# macOS framework (macosx/native/corefoundation) is built on macOS only;
# linux/native/common stands in for it.
file(GLOB LAUNCHER_SOURCES CONFIGURE_DEPENDS
  share/native/common/*.cpp
  share/native/applauncher/*.cpp
  unix/native/common/*.cpp)
set(LAUNCHER_INCLUDES
  share/native/common
  share/native/applauncher
  unix/native/common)
if(APPLE)
  file(GLOB FRAMEWORK_SOURCES CONFIGURE_DEPENDS macosx/native/corefoundation/*.cpp)
  list(APPEND LAUNCHER_SOURCES ${FRAMEWORK_SOURCES})
  set(PLATFORM_LIBS "-framework Cocoa")
  set(LAUNCHER_FRAMEWORKS "-framework CoreFoundation")
else()
  file(GLOB LINUX_SOURCES CONFIGURE_DEPENDS linux/native/common/*.cpp)
  list(APPEND LAUNCHER_SOURCES ${LINUX_SOURCES})
  list(APPEND LAUNCHER_INCLUDES linux/include)
  set(PLATFORM_LIBS "")
  set(LAUNCHER_FRAMEWORKS "")
endif()

add_library(launchercore STATIC ${LAUNCHER_SOURCES})
target_include_directories(launchercore PUBLIC ${LAUNCHER_INCLUDES})
target_link_libraries(launchercore PUBLIC ${CMAKE_DL_LIBS} ${LAUNCHER_FRAMEWORKS})
