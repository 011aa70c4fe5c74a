# velmoran_build_config(<name> SITE_BASE_URL <url> TRUSTED_ROOTS <pem file> UPDATER_PUBKEY <b64>)
#
# Makes a static library <name> that defines velmoran::build_config(): the compiled-in values of
# one build, among them the configuration text config/launcher.json with the site address and
# the updater key filled in. The release executable links one made from the cache settings;
# tests link their own, so no run-time switch can point a release build elsewhere.
function(velmoran_build_config name)
  cmake_parse_arguments(ARG "" "SITE_BASE_URL;TRUSTED_ROOTS;UPDATER_PUBKEY" "" ${ARGN})
  # The address is joined with paths ("/login") and written into a JSON string.
  if(NOT ARG_SITE_BASE_URL MATCHES "^https://[^/\"\\\\ \t\r\n]+$")
    message(FATAL_ERROR
      "${name}: the site base address must be an https address of scheme and host only "
      "(no path, no trailing slash)")
  endif()
  if(NOT EXISTS "${ARG_TRUSTED_ROOTS}")
    message(FATAL_ERROR "${name}: trusted roots bundle ${ARG_TRUSTED_ROOTS} does not exist")
  endif()
  if(NOT ARG_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${name}: the updater public key must be Base64 text")
  endif()
  string(LENGTH "${ARG_UPDATER_PUBKEY}" key_length)
  if(NOT key_length EQUAL 152)
    # minisign writes the key id without its leading zeros; such a file's comment line needs
    # them put back to have this form.
    message(FATAL_ERROR "${name}: the updater public key must be 152 Base64 characters, the "
      "Base64 of a minisign public-key file whose comment ends in the 16-digit key id")
  endif()

  # The placeholders of the configuration text are named after the cache settings they take.
  set(VELMORAN_SITE_BASE_URL "${ARG_SITE_BASE_URL}")
  set(VELMORAN_UPDATER_PUBKEY "${ARG_UPDATER_PUBKEY}")
  set(config_text "${CMAKE_CURRENT_BINARY_DIR}/${name}-launcher.json")
  configure_file("${VELMORAN_CONFIG_TEMPLATE}" "${config_text}" @ONLY NEWLINE_STYLE UNIX)

  # Both files are pulled in with .incbin, which neither the compiler's dependency list nor a
  # compiler cache sees. Their digests are therefore written into the generated source: a
  # change of either file changes the source, so every generator rebuilds it, with or without
  # the unity build, and a cache cannot answer with an object of the old bytes. The bundle lies
  # outside the build (the system's by default), so a change of it runs CMake again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_TRUSTED_ROOTS}")
  file(SHA256 "${ARG_TRUSTED_ROOTS}" VELMORAN_CONFIG_TRUSTED_ROOTS_SHA256)
  file(SHA256 "${config_text}" VELMORAN_CONFIG_TEXT_SHA256)

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  set(VELMORAN_CONFIG_SITE_BASE_URL "${ARG_SITE_BASE_URL}")
  set(VELMORAN_CONFIG_TRUSTED_ROOTS_FILE "${ARG_TRUSTED_ROOTS}")
  set(VELMORAN_CONFIG_TEXT_FILE "${config_text}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/build_config.cpp.in" "${out}" @ONLY)
  add_library(${name} STATIC "${out}")
  target_link_libraries(${name} PUBLIC velmoran_main velmoran_page_assets)
endfunction()
