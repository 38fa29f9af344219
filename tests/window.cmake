# The real program under WebKitWebDriver, on a private X display with a
# window manager (see tests/e2e/window_e2e.py).
if(TARGET ormelvik_e2e AND TARGET ormelvik)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  # A notification service of the tests' own, for the window's notifications.
  add_executable(ormelvik_notification_service "${CMAKE_CURRENT_SOURCE_DIR}/e2e/notification_service.cpp")
  target_link_libraries(ormelvik_notification_service PRIVATE PkgConfig::GIO nlohmann_json::nlohmann_json)
  add_test(NAME window_e2e
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_e2e.py"
            --app "$<TARGET_FILE:ormelvik_e2e>" --shipped "$<TARGET_FILE:ormelvik>"
            --no-automation "$<TARGET_FILE:ormelvik_no_automation>"
            --shipped-manifest "${ORMELVIK_MANIFEST_URL}"
            --notification-service "$<TARGET_FILE:ormelvik_notification_service>"
            --out "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(window_e2e PROPERTIES PROCESSORS ${ORMELVIK_TEST_DESKTOP_CORES} LABELS "e2e;app" TIMEOUT 600)
endif()
