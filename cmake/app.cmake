# The window shell (GTK 3 + WebKitGTK 4.1), the application icon, and the
# executable `ormelvik`.

# Under WebKitWebDriver a program runs any script in its page and so calls
# every bound method: only builds made for the tests that drive it (and the
# benchmarks that do) may let it. Off, the program and its package ignore
# WEBKIT_INSPECTOR_SERVER and carry no automation code at all.
option(ORMELVIK_AUTOMATION "Let WebKitWebDriver drive the program (test builds only)" OFF)

# One name ties the running program to its desktop entry, icon and metainfo
# (cmake/install.cmake): its application id on the session bus, its Wayland
# app id and its X11 WM_CLASS.
set(ORMELVIK_APP_ID "eu.ormelvik.Ormelvik")

if(ORMELVIK_BUILD_APP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

  # The window shell needs of the services only the roles it feeds files
  # through; the program links it beside the controllers.
  ormelvik_layer(ormelvik_shell shell)
  target_link_libraries(ormelvik_shell PUBLIC ormelvik_service PkgConfig::GTK3 PkgConfig::WEBKIT)

  # The icon: drawn as SVG, rendered to the 1281 x 1281 PNG at build time and
  # compiled in (ormelvik::assets::AppIcon(), file "icon.png").
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(ORMELVIK_ICON_DIR "${CMAKE_CURRENT_BINARY_DIR}/app-icon")
  set(ORMELVIK_ICON_PNG "${ORMELVIK_ICON_DIR}/icon.png")
  add_custom_command(OUTPUT "${ORMELVIK_ICON_PNG}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ORMELVIK_ICON_DIR}"
    COMMAND "${RSVG_CONVERT}" -w 1281 -h 1281 -o "${ORMELVIK_ICON_PNG}"
            "${CMAKE_CURRENT_SOURCE_DIR}/app/icon.svg"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/app/icon.svg"
    COMMENT "Rendering the application icon")
  ormelvik_embed(ormelvik_app_icon AppIcon "${ORMELVIK_ICON_DIR}" "${ORMELVIK_ICON_PNG}")

  # The page: cmake/page.cmake builds the real one. Without it, a small page
  # of ours shows that the window and the bridge work.
  if(NOT TARGET ormelvik_page_assets)
    file(GLOB_RECURSE PLACEHOLDER_PAGE_FILES CONFIGURE_DEPENDS app/placeholder-page/*)
    ormelvik_embed(ormelvik_page_assets PageAssets
      "${CMAKE_CURRENT_SOURCE_DIR}/app/placeholder-page" ${PLACEHOLDER_PAGE_FILES})
  endif()

  # The program around its window, shared by the executable and its test
  # builds; each executable adds its main and its choice of automation.
  add_library(ormelvik_window_program STATIC app/window_program.cpp)
  target_link_libraries(ormelvik_window_program PUBLIC ormelvik_assembly ormelvik_shell
    ormelvik_page_assets ormelvik_app_icon)
  target_compile_definitions(ormelvik_window_program PRIVATE ORMELVIK_APP_ID="${ORMELVIK_APP_ID}")
  if(ORMELVIK_AUTOMATION)
    set(ORMELVIK_AUTOMATION_SOURCE app/automation_on.cpp)
  else()
    set(ORMELVIK_AUTOMATION_SOURCE app/automation_off.cpp)
  endif()

  add_executable(ormelvik app/main.cpp ${ORMELVIK_AUTOMATION_SOURCE})
  target_link_libraries(ormelvik PRIVATE ormelvik_window_program)

  # The same program with a few test-only bound methods (a call that blocks,
  # an event on demand, a dialog) for the end-to-end tests, and an update
  # manifest on a loopback port where nothing answers; never installed.
  if(ORMELVIK_BUILD_TESTS AND ORMELVIK_AUTOMATION)
    set(ORMELVIK_SILENT_MANIFEST_URL "http://127.0.0.1:9/repo.json")
    add_executable(ormelvik_e2e app/e2e_main.cpp app/automation_on.cpp)
    target_compile_definitions(ormelvik_e2e PRIVATE
      ORMELVIK_E2E_MANIFEST_URL="${ORMELVIK_SILENT_MANIFEST_URL}")
    target_link_libraries(ormelvik_e2e PRIVATE ormelvik_window_program)
    # The program as a build without automation makes it, beside the driven
    # ones: the tests show it ignores WEBKIT_INSPECTOR_SERVER.
    add_executable(ormelvik_no_automation app/loopback_main.cpp app/automation_off.cpp)
    target_compile_definitions(ormelvik_no_automation PRIVATE
      ORMELVIK_E2E_MANIFEST_URL="${ORMELVIK_SILENT_MANIFEST_URL}")
    target_link_libraries(ormelvik_no_automation PRIVATE ormelvik_window_program)
  elseif(ORMELVIK_BUILD_TESTS)
    message(STATUS "ORMELVIK_AUTOMATION is off: the tests that drive the window (WebDriver) are left out")
  endif()
endif()
