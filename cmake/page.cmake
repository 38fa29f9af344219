# The page: its own npm project under frontend/, built by Vite into the build
# folder (a clean clone never needs a committed build) and compiled into the
# executable as the library ormelvik_page_assets.
if(ORMELVIK_BUILD_APP)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  find_program(NODE_EXECUTABLE node REQUIRED)

  set(ORMELVIK_FRONTEND_DIR "${PROJECT_SOURCE_DIR}/frontend")
  set(ORMELVIK_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
  set(ORMELVIK_PAGE_DIST "${ORMELVIK_PAGE_DIR}/dist")
  set(ORMELVIK_PAGE_PACKAGES_STAMP "${ORMELVIK_PAGE_DIR}/npm-ci.stamp")
  set(ORMELVIK_PAGE_STAMP "${ORMELVIK_PAGE_DIR}/build.stamp")
  # Ninja makes the folders of outputs itself; Makefile generators do not.
  file(MAKE_DIRECTORY "${ORMELVIK_PAGE_DIR}")

  # Packages are installed again only when the lock file changes.
  add_custom_command(OUTPUT "${ORMELVIK_PAGE_PACKAGES_STAMP}"
    COMMAND "${NPM_EXECUTABLE}" ci --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${ORMELVIK_PAGE_PACKAGES_STAMP}"
    WORKING_DIRECTORY "${ORMELVIK_FRONTEND_DIR}"
    DEPENDS "${ORMELVIK_FRONTEND_DIR}/package.json" "${ORMELVIK_FRONTEND_DIR}/package-lock.json"
    COMMENT "Installing the page's npm packages")

  file(GLOB_RECURSE ORMELVIK_PAGE_SOURCES CONFIGURE_DEPENDS
    "${ORMELVIK_FRONTEND_DIR}/src/*")
  list(APPEND ORMELVIK_PAGE_SOURCES
    "${ORMELVIK_FRONTEND_DIR}/index.html"
    "${ORMELVIK_FRONTEND_DIR}/vite.config.ts"
    "${ORMELVIK_FRONTEND_DIR}/tsconfig.json")

  add_custom_command(OUTPUT "${ORMELVIK_PAGE_STAMP}"
    COMMAND "${NPM_EXECUTABLE}" run --silent build -- --outDir "${ORMELVIK_PAGE_DIST}" --emptyOutDir --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${ORMELVIK_PAGE_STAMP}"
    WORKING_DIRECTORY "${ORMELVIK_FRONTEND_DIR}"
    DEPENDS "${ORMELVIK_PAGE_PACKAGES_STAMP}" ${ORMELVIK_PAGE_SOURCES}
    COMMENT "Building the page")
  add_custom_target(ormelvik_page ALL DEPENDS "${ORMELVIK_PAGE_STAMP}")

  ormelvik_embed(ormelvik_page_assets PageAssets "${ORMELVIK_PAGE_DIST}" "${ORMELVIK_PAGE_STAMP}")
  # The page's commands belong to ormelvik_page: ordering the embedding after
  # it keeps Makefile generators from running npm twice in parallel.
  add_dependencies(ormelvik_page_assets ormelvik_page)
endif()
