# The real runtimes that the start-up cache's tests run on: one setting
# each, so that a machine with them elsewhere can name them.
set(VANTREL_JDK25 "/usr/lib/jvm/temurin-25-jdk-amd64" CACHE PATH "A JDK 25 for the tests")
set(VANTREL_JDK17 "/usr/lib/jvm/java-17-openjdk-amd64" CACHE PATH "A JDK 17 for the tests")
target_compile_definitions(launcher_tests PRIVATE
  VANTREL_JDK25="${VANTREL_JDK25}" VANTREL_JDK17="${VANTREL_JDK17}")
