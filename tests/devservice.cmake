# The stand-in service's own tests (node's test runner), one CTest test per
# file. Registered in the plain build only: the sanitizer builds do not
# change a line of it.
if(ORMELVIK_SANITIZE STREQUAL "none")
  find_program(NODE_EXECUTABLE node REQUIRED)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(DEVSERVICE_DIR "${PROJECT_SOURCE_DIR}/devservice")
  set(DEVSERVICE_STAMP "${CMAKE_CURRENT_BINARY_DIR}/devservice-npm-ci.stamp")
  add_custom_command(OUTPUT "${DEVSERVICE_STAMP}"
    COMMAND "${NPM_EXECUTABLE}" ci --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${DEVSERVICE_STAMP}"
    WORKING_DIRECTORY "${DEVSERVICE_DIR}"
    DEPENDS "${DEVSERVICE_DIR}/package.json" "${DEVSERVICE_DIR}/package-lock.json"
    COMMENT "Installing the stand-in service's npm packages")
  add_custom_target(devservice_deps ALL DEPENDS "${DEVSERVICE_STAMP}")

  file(GLOB DEVSERVICE_TESTS CONFIGURE_DEPENDS "${DEVSERVICE_DIR}/test/*.test.js")
  foreach(file ${DEVSERVICE_TESTS})
    get_filename_component(name "${file}" NAME_WE)
    add_test(NAME "devservice.${name}"
      COMMAND "${NODE_EXECUTABLE}" --test "${file}"
      WORKING_DIRECTORY "${DEVSERVICE_DIR}")
    set_tests_properties("devservice.${name}" PROPERTIES LABELS devservice TIMEOUT 180)
  endforeach()
endif()
