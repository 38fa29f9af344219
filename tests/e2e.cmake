# The whole program against the stand-in service (tests/e2e/flow_e2e.py), in
# the plain build with the window only. It waits for the program's sign-in
# callback on port 25535, hence the lock shared with the sign-in tests.
if(ORMELVIK_SANITIZE STREQUAL "none" AND ORMELVIK_AUTOMATION AND TARGET ormelvik AND TARGET devservice_deps)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  # The shipped program, but asking the stand-in on a fixed loopback port
  # for its update manifest, whatever this build's manifest address.
  set(FLOW_E2E_PORT 47811)
  add_executable(ormelvik_flow_e2e "${PROJECT_SOURCE_DIR}/app/loopback_main.cpp"
    "${PROJECT_SOURCE_DIR}/app/automation_on.cpp")
  target_compile_definitions(ormelvik_flow_e2e PRIVATE
    ORMELVIK_E2E_MANIFEST_URL="http://127.0.0.1:${FLOW_E2E_PORT}/repo.json")
  target_link_libraries(ormelvik_flow_e2e PRIVATE ormelvik_window_program)

  add_test(NAME flow_e2e
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/flow_e2e.py"
            --app "$<TARGET_FILE:ormelvik_flow_e2e>" --port ${FLOW_E2E_PORT}
            --devservice "${PROJECT_SOURCE_DIR}/devservice" --node "${NODE_EXECUTABLE}")
  set_tests_properties(flow_e2e PROPERTIES PROCESSORS ${ORMELVIK_TEST_DESKTOP_CORES} LABELS "e2e;app" TIMEOUT 900 RESOURCE_LOCK port25535)

  # Files handed to the window whole, against the same stand-in.
  add_test(NAME whole_file_e2e
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/whole_file_e2e.py"
            --app "$<TARGET_FILE:ormelvik_flow_e2e>" --port ${FLOW_E2E_PORT}
            --devservice "${PROJECT_SOURCE_DIR}/devservice" --node "${NODE_EXECUTABLE}")
  set_tests_properties(whole_file_e2e PROPERTIES PROCESSORS ${ORMELVIK_TEST_DESKTOP_CORES} LABELS "e2e;app" TIMEOUT 600 RESOURCE_LOCK port25535)
endif()
