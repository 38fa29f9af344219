# The real program under WebKitWebDriver, on a private X display with a
# window manager (see tests/e2e/window_e2e.py).
if(TARGET ormelvik_e2e AND TARGET ormelvik)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME window_e2e
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_e2e.py"
            --app "$<TARGET_FILE:ormelvik_e2e>" --shipped "$<TARGET_FILE:ormelvik>"
            --no-automation "$<TARGET_FILE:ormelvik_no_automation>"
            --shipped-manifest "${ORMELVIK_MANIFEST_URL}"
            --out "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(window_e2e PROPERTIES PROCESSORS ${ORMELVIK_TEST_DESKTOP_CORES} LABELS "e2e;app" TIMEOUT 600)
endif()
