# toolcore: what the packagers' tools read and write beside the launcher's
# own code (property lists, Mach-O files).  The tools and their tests link
# it; the launcher never does.  Property lists go through the platform's
# own library: CoreFoundation on macOS, libplist elsewhere.
file(GLOB TOOLS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/share/native/tools/*.cpp)
if(APPLE)
  file(GLOB TOOLS_PLATFORM_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/macosx/native/tools/*.cpp)
  set(TOOLS_PLATFORM_LIBS "-framework CoreFoundation")
  set(TOOLS_PLATFORM_INCLUDES "")
else()
  file(GLOB TOOLS_PLATFORM_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/native/tools/*.cpp)
  find_path(PLIST_INCLUDE_DIR plist/plist.h)
  find_library(PLIST_LIBRARY NAMES plist-2.0 plist)
  if(NOT PLIST_INCLUDE_DIR OR NOT PLIST_LIBRARY)
    message(FATAL_ERROR "libplist not found: install libplist-dev (scripts/deps)")
  endif()
  set(TOOLS_PLATFORM_LIBS ${PLIST_LIBRARY})
  set(TOOLS_PLATFORM_INCLUDES ${PLIST_INCLUDE_DIR})
endif()

add_library(toolcore STATIC ${TOOLS_SOURCES} ${TOOLS_PLATFORM_SOURCES})
target_include_directories(toolcore PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/share/native/tools)
target_include_directories(toolcore PRIVATE ${TOOLS_PLATFORM_INCLUDES})
target_link_libraries(toolcore PUBLIC ${TOOLS_PLATFORM_LIBS})
