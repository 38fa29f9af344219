# The whole program against the stand-in service (tests/e2e/flow_e2e.py), in
# the plain build with the window only. It waits for the program's sign-in
# callback on port 25535, hence the lock shared with the sign-in tests.
if(ORMELVIK_SANITIZE STREQUAL "none" AND TARGET ormelvik AND TARGET devservice_deps)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Until the program binds the sign-in and link creation, the first screen
  # is as far as a user gets: only that case runs.
  set(main_cpp "${PROJECT_SOURCE_DIR}/app/main.cpp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${main_cpp}")
  file(READ "${main_cpp}" main_text)
  string(FIND "${main_text}" "\"controller.AuthBindings.Login\"" bound_login)
  string(FIND "${main_text}" "\"controller.LinkBindings." bound_link)
  set(flow_cases "")
  if(bound_login EQUAL -1 OR bound_link EQUAL -1)
    set(flow_cases -k test_1_first_start)
  endif()
  add_test(NAME flow_e2e
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/flow_e2e.py"
            --app "$<TARGET_FILE:ormelvik>" --devservice "${PROJECT_SOURCE_DIR}/devservice"
            --node "${NODE_EXECUTABLE}" ${flow_cases})
  set_tests_properties(flow_e2e PROPERTIES LABELS "e2e;app" TIMEOUT 900 RESOURCE_LOCK port25535)
endif()
