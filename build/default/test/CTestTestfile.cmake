# CMake generated Testfile for 
# Source directory: /work/main/test
# Build directory: /work/main/build/default/test
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/default/test/launcher_tests[1]_include.cmake")
