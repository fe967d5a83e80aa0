# macho_image_fuzz also runs macho-check's checks; their library gets the
# coverage hooks as toolcore, which reads the file structure, does.
target_compile_options(machoinspect PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(macho_image_fuzz PRIVATE machoinspect)
