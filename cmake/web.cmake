# The result pages of the local sign-in server: web/src laid out as
# web/dist in the build tree, with the Montserrat faces taken from the npm
# font package pinned in web/package-lock.json, then compiled in as
# ormelvik::assets::ResultPageAssets() (library ormelvik_web_assets).
# Built for the executable and for the tests that serve the real pages.
if(NOT (ORMELVIK_BUILD_APP OR ORMELVIK_BUILD_TESTS))
  return()
endif()

find_program(ORMELVIK_NPM npm REQUIRED)

set(_web_src "${CMAKE_CURRENT_SOURCE_DIR}/web")
set(_web_npm "${CMAKE_CURRENT_BINARY_DIR}/web-npm")
set(_web_dist "${CMAKE_CURRENT_BINARY_DIR}/web/dist")
set(_web_fonts "${_web_npm}/node_modules/@expo-google-fonts/montserrat")
file(MAKE_DIRECTORY "${_web_npm}")
file(GLOB_RECURSE _web_pages CONFIGURE_DEPENDS "${_web_src}/src/*")

add_custom_command(OUTPUT "${_web_npm}/installed.stamp"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_web_src}/package.json" "${_web_src}/package-lock.json" "${_web_npm}/"
  COMMAND "${ORMELVIK_NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${_web_npm}/installed.stamp"
  WORKING_DIRECTORY "${_web_npm}"
  DEPENDS "${_web_src}/package.json" "${_web_src}/package-lock.json"
  COMMENT "Installing the result pages' font package")

# The four faces under the names the stylesheet loads them by.
add_custom_command(OUTPUT "${_web_dist}.stamp"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_web_dist}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_web_src}/src" "${_web_dist}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_web_dist}/fonts"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_web_fonts}/400Regular/Montserrat_400Regular.ttf" "${_web_dist}/fonts/MontserratRegular.ttf"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_web_fonts}/600SemiBold/Montserrat_600SemiBold.ttf" "${_web_dist}/fonts/MontserratThinBold.ttf"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_web_fonts}/700Bold/Montserrat_700Bold.ttf" "${_web_dist}/fonts/MontserratBold.ttf"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_web_fonts}/100Thin/Montserrat_100Thin.ttf" "${_web_dist}/fonts/MontserratThinRegular.ttf"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_web_fonts}/LICENSE_FONT" "${_web_dist}/fonts/OFL.txt"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_web_dist}.stamp"
  DEPENDS "${_web_npm}/installed.stamp" ${_web_pages}
  COMMENT "Laying out the result pages")

ormelvik_embed(ormelvik_web_assets ResultPageAssets "${_web_dist}" "${_web_dist}.stamp")

# Tests reach the real pages through the shared test support library, which
# the tests folder defines after this file has run.
if(ORMELVIK_BUILD_TESTS)
  cmake_language(DEFER CALL target_link_libraries ormelvik_test_support PUBLIC ormelvik_web_assets)
endif()
