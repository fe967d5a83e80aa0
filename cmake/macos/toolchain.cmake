# Cross-builds for macOS 11 and later, arm64 and x86_64 in one universal
# build, from Linux, through CMake's ordinary Darwin platform: the project's
# CMake files see APPLE as on a Mac.  scripts/macos-toolchain sets up the
# compiler, the linker, the SDK stand-in and libc++ on first use.
#
# Traps this file steers around:
# - the clang driver turns LIBRARY_PATH into -L options of Linux libraries,
#   so no compile or link sees it;
# - llvm-ar and ranlib cannot index archives of universal objects, while
#   llvm-libtool-darwin can;
# - the driver runs `lipo` to join the slices of every multi-architecture
#   compile and link;
# - only libc++'s headers of the SDK stand-in may be seen (-nostdinc++), with
#   the configuration macros that zig built libc++ with (read them from
#   `zig c++ -###` after a zig upgrade);
# - LLVM 14's ld64.lld drops the __eh_frame entries that LLVM 16 objects rely
#   on, and no exception is caught: the linker is LLVM 16's.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.1)

unset(ENV{LIBRARY_PATH})
# CMake reads this file again for each try_compile of a configure, in a
# project of its own: the set-up runs once, and the path of what it made
# reaches those projects through CMAKE_TRY_COMPILE_PLATFORM_VARIABLES.
if(NOT VANTREL_MACOS_PATHS)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/macos-toolchain
    OUTPUT_VARIABLE VANTREL_MACOS_PATHS
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE setup_result)
  if(NOT setup_result EQUAL 0)
    message(FATAL_ERROR "scripts/macos-toolchain failed")
  endif()
  include(${VANTREL_MACOS_PATHS})
  # Which Debian packages the compiler and linker came from, beside the
  # build's own files.
  if(EXISTS "${VANTREL_MACOS_LLVM_PACKAGES}")
    file(READ "${VANTREL_MACOS_LLVM_PACKAGES}" llvm_packages)
    string(REGEX MATCH "^[^ ]+ ([^ ]+)" llvm_revision "${llvm_packages}")
    message(STATUS "macOS toolchain: Debian's LLVM ${CMAKE_MATCH_1}")
    file(WRITE ${CMAKE_BINARY_DIR}/macos-toolchain-packages.txt "${llvm_packages}")
  else()
    message(STATUS "macOS toolchain: no record of its Debian packages (set up before it was kept)")
  endif()
else()
  include(${VANTREL_MACOS_PATHS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_MACOS_PATHS)

set(CMAKE_OSX_SYSROOT ${VANTREL_MACOS_SDK})
set(CMAKE_OSX_DEPLOYMENT_TARGET ${VANTREL_MACOS_MIN})
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64")

set(CMAKE_C_COMPILER ${VANTREL_MACOS_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${VANTREL_MACOS_LLVM_BIN}/clang++)
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_TARGET arm64-apple-macos${VANTREL_MACOS_MIN})
  set(CMAKE_${lang}_LINKER_LAUNCHER env -u LIBRARY_PATH)
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY
    "${VANTREL_MACOS_LLVM_BIN}/llvm-libtool-darwin -static -o <TARGET> <OBJECTS>")
endforeach()
set(CMAKE_AR ${VANTREL_MACOS_LLVM_BIN}/llvm-ar)
set(CMAKE_RANLIB ${VANTREL_MACOS_LLVM_BIN}/llvm-ranlib)
set(CMAKE_NM ${VANTREL_MACOS_LLVM_BIN}/llvm-nm)
set(CMAKE_STRIP ${VANTREL_MACOS_LLVM_BIN}/llvm-strip)
set(CMAKE_INSTALL_NAME_TOOL ${VANTREL_MACOS_LLVM_BIN}/llvm-install-name-tool)
set(CMAKE_OTOOL ${VANTREL_MACOS_LLVM_BIN}/llvm-otool)

set(CMAKE_C_FLAGS_INIT "-B${VANTREL_MACOS_DRIVER_BIN}")
set(CMAKE_CXX_FLAGS_INIT
  "-B${VANTREL_MACOS_DRIVER_BIN} -nostdinc++ -isystem ${VANTREL_MACOS_SDK}/usr/include/c++/v1 \
-D_LIBCPP_ABI_VERSION=1 -D_LIBCPP_ABI_NAMESPACE=__1 \
-D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS -D_LIBCXXABI_DISABLE_VISIBILITY_ANNOTATIONS \
-D_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS")
# libc++ goes into each binary from the archives zig built, never the
# system's, so no C++ runtime library is loaded beside the binary.
set(link_flags "-fuse-ld=lld -nostdlib++ -Wno-unused-command-line-argument")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${link_flags}")
endforeach()
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT
  "${VANTREL_MACOS_LIBCXX}/libc++.a ${VANTREL_MACOS_LIBCXX}/libc++abi.a")

set(CMAKE_FIND_ROOT_PATH ${VANTREL_MACOS_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
