# The native library of the output-forwarding tests' Java programs (see
# jni_native.c); built without the sanitizers, it is loaded by the JVM.
add_library(forwarding_native MODULE ${CMAKE_CURRENT_LIST_DIR}/jni_native.c)
set_target_properties(forwarding_native PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/forwardingnative)
target_compile_options(forwarding_native PRIVATE -fno-sanitize=all)
target_link_options(forwarding_native PRIVATE -fno-sanitize=all)
add_dependencies(launcher_tests forwarding_native)
target_compile_definitions(launcher_tests PRIVATE
  FORWARDING_NATIVE_PATH="$<TARGET_FILE:forwarding_native>")
