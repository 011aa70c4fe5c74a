# The Debian package of the launcher, made with CPack: `cpack -G DEB` in the build folder writes
# velmoran-launcher_<version>_<arch>.deb. Besides the program (one file,
# /usr/bin/velmoran-launcher, with its window module inside) it carries the desktop entry, the
# hicolor icons drawn from the page's logo, the AppStream description, a manual page and the
# Debian changelog and copyright. Everything named after the launcher takes the identifier from
# the configuration text, which is also the window's application id, so the desktop groups the
# running window with its entry.
#
# Included from the top CMakeLists.txt after the executable's own install rule.

set(VELMORAN_PACKAGE_NAME "velmoran-launcher")
# Folders that the install rules create get 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VELMORAN_PACKAGE_MAINTAINER "Velmoran <launcher@velmoran.ru>" CACHE STRING
    "Maintainer field of the Debian package (name and mail address)")

set(velmoran_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(velmoran_packaging_out "${PROJECT_BINARY_DIR}/packaging")
set(velmoran_logo_svg "${PROJECT_SOURCE_DIR}/src/assets/logo.svg")
# The sizes of the logo's icon group; desktops pick the nearest and scale the SVG for the rest.
set(VELMORAN_ICON_SIZES 16 24 32 48 64 128 256)

# ---------------------------------------------------------------- release version and date
# The package's version must have an entry in the changelog, and that entry's date is the
# release date of the AppStream description and the manual page.
function(velmoran_read_changelog_release changelog out_date)
  file(STRINGS "${changelog}" lines)
  list(GET lines 0 first)
  if(NOT first MATCHES "^${VELMORAN_PACKAGE_NAME} \\(([^)]+)\\) ")
    message(FATAL_ERROR "${changelog}: the first line does not name ${VELMORAN_PACKAGE_NAME}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog}: the newest entry is ${CMAKE_MATCH_1}, the launcher is "
                        "${PROJECT_VERSION}; add an entry for this version")
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "^ -- .+>  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
      list(FIND months "${CMAKE_MATCH_2}" month)
      if(month LESS 0)
        break()
      endif()
      math(EXPR month "${month} + 1")
      set(day "${CMAKE_MATCH_1}")
      string(LENGTH "${day}" day_digits)
      if(day_digits EQUAL 1)
        set(day "0${day}")
      endif()
      if(month LESS 10)
        set(month "0${month}")
      endif()
      set(${out_date} "${CMAKE_MATCH_3}-${month}-${day}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${changelog}: the newest entry has no trailer line with an RFC 2822 date")
endfunction()

velmoran_read_changelog_release("${velmoran_packaging_dir}/changelog" VELMORAN_RELEASE_DATE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${velmoran_packaging_dir}/changelog")

# ---------------------------------------------------------------- texts filled from the config
# The screenshots of the AppStream description are published on the community website beside
# the launcher's releases.
set(VELMORAN_SCREENSHOT_BASE_URL "${VELMORAN_SITE_BASE_URL}/downloads/launcher/screenshots")
set(velmoran_desktop_file "${velmoran_packaging_out}/${VELMORAN_IDENTIFIER}.desktop")
set(velmoran_metainfo_file "${velmoran_packaging_out}/${VELMORAN_IDENTIFIER}.metainfo.xml")
configure_file("${velmoran_packaging_dir}/launcher.desktop.in" "${velmoran_desktop_file}"
               @ONLY NEWLINE_STYLE UNIX)
configure_file("${velmoran_packaging_dir}/launcher.metainfo.xml.in" "${velmoran_metainfo_file}"
               @ONLY NEWLINE_STYLE UNIX)
configure_file("${velmoran_packaging_dir}/velmoran-launcher.1.in"
               "${velmoran_packaging_out}/velmoran-launcher.1" @ONLY NEWLINE_STYLE UNIX)

# ---------------------------------------------------------------- generated at build time
find_program(VELMORAN_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VELMORAN_GZIP gzip REQUIRED)

set(velmoran_icon_files "")
foreach(size IN LISTS VELMORAN_ICON_SIZES)
  set(png "${velmoran_packaging_out}/icons/${size}x${size}/${VELMORAN_IDENTIFIER}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${velmoran_packaging_out}/icons/${size}x${size}"
    COMMAND "${VELMORAN_RSVG_CONVERT}" --width ${size} --height ${size} --format png
            --output "${png}" "${velmoran_logo_svg}"
    DEPENDS "${velmoran_logo_svg}"
    COMMENT "Drawing the ${size}x${size} launcher icon"
    VERBATIM)
  list(APPEND velmoran_icon_files "${png}")
  install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()

# Debian wants documentation compressed with the best ratio and without a time stamp (-n), so
# the package is the same from one build to the next.
set(velmoran_gzipped "")
foreach(pair IN ITEMS "${velmoran_packaging_dir}/changelog|changelog.gz"
                      "${velmoran_packaging_out}/velmoran-launcher.1|velmoran-launcher.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT "${velmoran_packaging_out}/${name}"
    COMMAND "${VELMORAN_GZIP}" -9 -n -c "${source}" > "${velmoran_packaging_out}/${name}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}")
  list(APPEND velmoran_gzipped "${velmoran_packaging_out}/${name}")
endforeach()

add_custom_target(velmoran_package_files ALL DEPENDS ${velmoran_icon_files} ${velmoran_gzipped})

# ---------------------------------------------------------------- install layout (below /usr)
install(FILES "${velmoran_desktop_file}" DESTINATION share/applications)
install(FILES "${velmoran_metainfo_file}" DESTINATION share/metainfo)
install(FILES "${velmoran_logo_svg}" DESTINATION share/icons/hicolor/scalable/apps
        RENAME "${VELMORAN_IDENTIFIER}.svg")
install(FILES "${velmoran_packaging_out}/velmoran-launcher.1.gz" DESTINATION share/man/man1)
install(FILES "${velmoran_packaging_out}/changelog.gz" "${velmoran_packaging_dir}/copyright"
        DESTINATION "share/doc/${VELMORAN_PACKAGE_NAME}")

# ---------------------------------------------------------------- the package
# Dependencies: what dpkg-shlibdeps finds in the program and its embedded window module (at
# cpack time, PackageDepends.cmake.in), and the names the configuration text adds, so the
# package and the configuration never disagree.
find_program(VELMORAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
file(READ "${VELMORAN_CONFIG_TEMPLATE}" velmoran_config_text)
string(JSON velmoran_deb_depends_json GET "${velmoran_config_text}" bundle linux deb depends)
string(JSON velmoran_deb_depends_count LENGTH "${velmoran_deb_depends_json}")
set(velmoran_deb_depends "")
math(EXPR velmoran_last_depend "${velmoran_deb_depends_count} - 1")
foreach(index RANGE ${velmoran_last_depend})
  string(JSON depend GET "${velmoran_deb_depends_json}" ${index})
  list(APPEND velmoran_deb_depends "${depend}")
endforeach()
list(JOIN velmoran_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# dpkg-shlibdeps wants to run in a source tree: a folder with an (empty) debian/control.
set(velmoran_shlibdeps_dir "${velmoran_packaging_out}/shlibdeps")
file(MAKE_DIRECTORY "${velmoran_shlibdeps_dir}/debian")
file(TOUCH "${velmoran_shlibdeps_dir}/debian/control")
configure_file("${PROJECT_SOURCE_DIR}/cmake/PackageDepends.cmake.in"
               "${velmoran_packaging_out}/PackageDepends.cmake.in" @ONLY)
file(GENERATE OUTPUT "${velmoran_packaging_out}/PackageDepends.cmake"
     INPUT "${velmoran_packaging_out}/PackageDepends.cmake.in")
set(CPACK_PROJECT_CONFIG_FILE "${velmoran_packaging_out}/PackageDepends.cmake")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VELMORAN_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velmoran")
set(CPACK_PACKAGE_CONTACT "${VELMORAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the Velmoran game server")
# Debian wraps nothing: each line of the long description stays below 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Players of the Velmoran game community sign in with their website account,\n"
    "install and keep current the community's signed game build with its own\n"
    "Java runtime, see whether the server is online and start the game.\n"
    "The interface is in Russian.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for packages whose programs live in /usr/games, and the
# launcher is a desktop program in /usr/bin that installs the game for its user.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMORAN_SITE_BASE_URL}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Control files 0644 whatever the builder's umask (folders: see the top of this file).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
