# Installing into a temporary prefix and building the Debian package, with
# checks of both (tests/install/check_install.sh).
if(TARGET ormelvik AND ORMELVIK_SANITIZE STREQUAL "none")
  add_test(NAME install_and_package
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh" "${PROJECT_BINARY_DIR}")
  set_tests_properties(install_and_package PROPERTIES LABELS "install;app" TIMEOUT 600)
endif()
