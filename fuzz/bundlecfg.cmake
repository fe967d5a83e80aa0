# bundlecfg_fuzz reads the bundle maker's configuration file back.
target_compile_options(bundlecore PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(bundlecfg_fuzz PRIVATE bundlecore)
