# The page's tests: its logic under Vitest, its screens in headless Chromium
# against the page that the build made. Only where the page is built.
if(TARGET ormelvik_page)
  add_test(NAME page.logic
    COMMAND "${NPM_EXECUTABLE}" run --silent test
    WORKING_DIRECTORY "${ORMELVIK_FRONTEND_DIR}")
  set_tests_properties(page.logic PROPERTIES LABELS page TIMEOUT 300)

  # The page keeps the layout of Prettier and the rules of ESLint (with
  # Solid's): each names the file and the line that does not.
  add_test(NAME page.lint
    COMMAND sh -c "\"$1\" run --silent lint && \"$1\" run --silent format:check" sh "${NPM_EXECUTABLE}"
    WORKING_DIRECTORY "${ORMELVIK_FRONTEND_DIR}")
  set_tests_properties(page.lint PROPERTIES LABELS page TIMEOUT 300)

  add_test(NAME page.screens
    # One file at a time: two browsers side by side on a small machine make
    # the waits on the slide's timing unreliable.
    COMMAND "${NODE_EXECUTABLE}" --test --test-concurrency=1 --test-reporter=spec
            tests/screens/screens.test.mjs tests/screens/access.test.mjs
    WORKING_DIRECTORY "${ORMELVIK_FRONTEND_DIR}")
  set_tests_properties(page.screens PROPERTIES
    PROCESSORS ${ORMELVIK_TEST_DESKTOP_CORES}
    LABELS page
    TIMEOUT 1200
    ENVIRONMENT "PAGE_DIST=${ORMELVIK_PAGE_DIST}")
endif()
