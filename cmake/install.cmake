# `cmake --install`: the packagers' tools in bin/, the launcher that goes
# into every bundle in libexec/vantrel/ (the bundle maker's default
# --launcher, found from the tool's real path).  The macOS preset's
# launcher is universal, and so is the one installed from it.
install(TARGETS applauncher-bundle applauncher-check applauncher-sign applauncher-notarize
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS applauncher
  RUNTIME DESTINATION ${VANTREL_LAUNCHER_INSTALL_DIR})
