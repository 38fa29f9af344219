# The real window as people use it: keyboard, screen reader (AT-SPI), the
# system's folder chooser and files dropped from another program (see
# tests/e2e/page_e2e.py). No driver, so the system's Python with PyGObject
# runs it; it signs in through the program's callback port, hence the lock
# shared with the sign-in tests.
if(ORMELVIK_SANITIZE STREQUAL "none" AND TARGET ormelvik_e2e AND TARGET devservice_deps)
  find_program(ORMELVIK_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(ORMELVIK_SYSTEM_PYTHON)
    execute_process(COMMAND "${ORMELVIK_SYSTEM_PYTHON}" -c
                            "import gi; gi.require_version('Atspi', '2.0'); gi.require_version('Gtk', '3.0')"
                    RESULT_VARIABLE _page_e2e_gi OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(ORMELVIK_SYSTEM_PYTHON AND _page_e2e_gi EQUAL 0)
    # Stands for the file manager that files are dragged from.
    add_executable(ormelvik_drag_source "${CMAKE_CURRENT_SOURCE_DIR}/e2e/drag_source.cpp")
    target_link_libraries(ormelvik_drag_source PRIVATE PkgConfig::GTK3)
    add_test(NAME page_e2e
      COMMAND "${ORMELVIK_SYSTEM_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/e2e/page_e2e.py"
              --app "$<TARGET_FILE:ormelvik_e2e>" --drag-source "$<TARGET_FILE:ormelvik_drag_source>"
              --devservice "${PROJECT_SOURCE_DIR}/devservice" --node "${NODE_EXECUTABLE}"
              --out "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(page_e2e PROPERTIES PROCESSORS ${ORMELVIK_TEST_DESKTOP_CORES} LABELS "e2e;app" TIMEOUT 600 RESOURCE_LOCK port25535)
  else()
    message(WARNING "page_e2e left out: /usr/bin/python3 lacks PyGObject with AT-SPI and GTK 3 "
                    "(scripts/setup-deps.sh installs them)")
  endif()
endif()
