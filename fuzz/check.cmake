# check_fuzz runs the whole bundle check: the check tool's objects, with
# the coverage hooks like the libraries they call; it reads the JSON report
# back with nlohmann-json.
target_compile_options(checkcore PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(check_fuzz PRIVATE checkcore jsonheaders)
