# jar_fuzz reads zip archives and their manifests as the check tool does.
target_compile_options(zipcore PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(jar_fuzz PRIVATE zipcore)
