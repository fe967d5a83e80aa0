# macho_fuzz also finds a runtime as the bundle maker does.
target_link_libraries(macho_fuzz PRIVATE bundlecore)
