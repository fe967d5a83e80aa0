# The bundle executable, its entry in share/native/launcher: no platform
# code of its own, and outside launchercore, whose users have their own
# `main`.  The Java runtime looks `main` up at run time and
# may call the handoff functions, so exactly those five symbols are
# exported, and nothing else: the C++ runtime's own symbols must not leak
# into the process where the runtime loads its libraries.
add_executable(applauncher
  share/native/launcher/MacLauncher.cpp)
target_link_libraries(applauncher PRIVATE launchercore ${PLATFORM_LIBS})
if(APPLE)
  # Code that no launch can reach is left out (-dead_strip).
  target_link_options(applauncher PRIVATE
    "LINKER:-exported_symbols_list,${CMAKE_CURRENT_SOURCE_DIR}/cmake/exports.macos"
    "LINKER:-dead_strip")
  set_property(TARGET applauncher APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/exports.macos)
else()
  # The C++ runtime is linked in statically: it spares every launch the
  # loading and relocation of the shared C++ library, and leaves no C++
  # runtime symbol for the executable to export.
  # Start-up applies every relocation of the executable before main: code
  # that no launch can reach is left out, and the relative relocations are
  # packed where the linker and loader know how.
  target_link_options(applauncher PRIVATE
    -static-libstdc++ -static-libgcc
    "LINKER:--dynamic-list=${CMAKE_CURRENT_SOURCE_DIR}/cmake/exports.dynlist"
    "LINKER:--gc-sections")
  target_compile_options(launchercore PRIVATE -ffunction-sections -fdata-sections)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VANTREL_HAVE_PACKED_RELOCS)
  if(VANTREL_HAVE_PACKED_RELOCS)
    target_link_options(applauncher PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  set_property(TARGET applauncher APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/exports.dynlist)
endif()
