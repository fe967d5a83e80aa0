# notarize_upload: what applauncher-notarize costs to zip, hash and upload a
# bundle of some 300 MB to the notary stand-in of the tests, beside zip -qry
# and sha256sum of the same bundle; run by hand (its comment says how).
if(NOT APPLE AND VANTREL_TESTS)
  add_executable(notarize_upload ${CMAKE_CURRENT_SOURCE_DIR}/notarize_upload.cpp
    ${PROJECT_SOURCE_DIR}/test/support/NotaryStandIn.cpp
    ${PROJECT_SOURCE_DIR}/test/support/ApiKeyCheck.cpp
    ${PROJECT_SOURCE_DIR}/test/support/TimestampService.cpp
    ${PROJECT_SOURCE_DIR}/test/support/TestSupport.cpp
    ${PROJECT_SOURCE_DIR}/test/support/NpmPackage.cpp)
  target_include_directories(notarize_upload PRIVATE ${PROJECT_SOURCE_DIR}/test/support)
  find_package(GTest REQUIRED)
  target_link_libraries(notarize_upload PRIVATE notarycore GTest::gtest)
  add_dependencies(notarize_upload applauncher-notarize applauncher-check)
  target_compile_definitions(notarize_upload PRIVATE
    APPLAUNCHER_NOTARIZE_PATH="$<TARGET_FILE:applauncher-notarize>"
    VANTREL_NPM_CACHE="${PROJECT_BINARY_DIR}/npm-cache")
endif()
