# The whole program against the stand-in service (tests/e2e/flow_e2e.py), in
# the plain build with the window only. It waits for the program's sign-in
# callback on port 25535, hence the lock shared with the sign-in tests.
if(ORMELVIK_SANITIZE STREQUAL "none" AND TARGET ormelvik AND TARGET devservice_deps)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME flow_e2e
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/flow_e2e.py"
            --app "$<TARGET_FILE:ormelvik>" --devservice "${PROJECT_SOURCE_DIR}/devservice"
            --node "${NODE_EXECUTABLE}")
  set_tests_properties(flow_e2e PROPERTIES LABELS "e2e;app" TIMEOUT 900 RESOURCE_LOCK port25535)
endif()
