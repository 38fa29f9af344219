# Installing the program as a Linux desktop program (`cmake --install`), and
# its Debian package (`cpack -G DEB`): the executable, a desktop entry, the
# icon in the hicolor theme and an AppStream metainfo file.
if(NOT TARGET ormelvik)
  return()
endif()

include(GNUInstallDirs)

# ORMELVIK_APP_ID (cmake/app.cmake) ties the desktop entry, the icon and the
# metainfo to the running program.
set(ORMELVIK_EXECUTABLE "ormelvik")
# The window's WM_CLASS: the program names both its parts after its id.
set(ORMELVIK_WM_CLASS "${ORMELVIK_APP_ID}")
set(ORMELVIK_RELEASE_DATE "2026-12-15" CACHE STRING "Release date of this version (AppStream)")

set(ORMELVIK_PACKAGING_OUT "${CMAKE_CURRENT_BINARY_DIR}/packaging")
configure_file(packaging/ormelvik.desktop.in
  "${ORMELVIK_PACKAGING_OUT}/${ORMELVIK_APP_ID}.desktop" @ONLY)
configure_file(packaging/ormelvik.metainfo.xml.in
  "${ORMELVIK_PACKAGING_OUT}/${ORMELVIK_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS ormelvik RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${ORMELVIK_PACKAGING_OUT}/${ORMELVIK_APP_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${ORMELVIK_PACKAGING_OUT}/${ORMELVIK_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The icon: the window's own drawing, as SVG and rendered at the sizes that
# menus and software centres look for.
set(ORMELVIK_ICON_SVG "${CMAKE_CURRENT_SOURCE_DIR}/app/icon.svg")
if(NOT EXISTS "${ORMELVIK_ICON_SVG}")
  message(FATAL_ERROR "cmake/install.cmake: no app/icon.svg, the drawing of the window's icon")
endif()
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(ORMELVIK_INSTALL_ICONS "")
foreach(size 48 64 128 256 512)
  set(png "${ORMELVIK_PACKAGING_OUT}/icons/${size}x${size}/${ORMELVIK_APP_ID}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ORMELVIK_PACKAGING_OUT}/icons/${size}x${size}"
    COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${ORMELVIK_ICON_SVG}"
    DEPENDS "${ORMELVIK_ICON_SVG}"
    COMMENT "Rendering the ${size}x${size} icon")
  list(APPEND ORMELVIK_INSTALL_ICONS "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(ormelvik_install_icons ALL DEPENDS ${ORMELVIK_INSTALL_ICONS})
install(FILES "${ORMELVIK_ICON_SVG}" RENAME "${ORMELVIK_APP_ID}.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The Debian package: its dependencies are the shared libraries the
# executable links, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ormelvik")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "ormel.vik")
set(CPACK_PACKAGE_CONTACT "ormel.vik developers <dev@ormelvik.eu>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Share documents by link instead of e-mail attachments")
set(CPACK_PACKAGE_DESCRIPTION
  "Drop files on the window: the client signs you in through your browser, sends the files to the ormel.vik service and puts a share link in the clipboard, with the CO2e the link spared compared with attachments.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORMELVIK_BASE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The token is kept through the Secret Service, which a keyring daemon provides.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
