# macho_image_fuzz reads with macho-check's library, which gets the coverage hooks.
target_compile_options(machoinspect PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(macho_image_fuzz PRIVATE machoinspect)
