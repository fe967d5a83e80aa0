# jar_bench reads archives that the tests' zip writer makes.
target_sources(jar_bench PRIVATE ${PROJECT_SOURCE_DIR}/test/support/ZipWriter.cpp)
target_include_directories(jar_bench PRIVATE ${PROJECT_SOURCE_DIR}/test/support)
target_link_libraries(jar_bench PRIVATE zipcore)
