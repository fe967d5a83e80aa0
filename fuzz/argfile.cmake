# argfile_fuzz splits the bundle maker's argument files.
target_link_libraries(argfile_fuzz PRIVATE bundlecore)
