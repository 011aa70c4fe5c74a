# velmoran_build_config(<name> SITE_BASE_URL <url> TRUSTED_ROOTS <pem file> UPDATER_PUBKEY <b64>)
#
# Makes a static library <name> that defines velmoran::build_config(): the compiled-in values of
# one build. The release executable links one made from the cache settings; tests link their own
# made for a stand-in site on loopback, so no run-time switch can point a release build elsewhere.
function(velmoran_build_config name)
  cmake_parse_arguments(ARG "" "SITE_BASE_URL;TRUSTED_ROOTS;UPDATER_PUBKEY" "" ${ARGN})
  if(NOT ARG_SITE_BASE_URL MATCHES "^https://")
    message(FATAL_ERROR "${name}: the site base address must be an https address")
  endif()
  if(NOT EXISTS "${ARG_TRUSTED_ROOTS}")
    message(FATAL_ERROR "${name}: trusted roots bundle ${ARG_TRUSTED_ROOTS} does not exist")
  endif()
  string(LENGTH "${ARG_UPDATER_PUBKEY}" key_length)
  if(NOT key_length EQUAL 152)
    message(FATAL_ERROR "${name}: the updater public key must be 152 Base64 characters")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  set(VELMORAN_CONFIG_SITE_BASE_URL "${ARG_SITE_BASE_URL}")
  set(VELMORAN_CONFIG_UPDATER_PUBKEY "${ARG_UPDATER_PUBKEY}")
  set(VELMORAN_CONFIG_TRUSTED_ROOTS_FILE "${ARG_TRUSTED_ROOTS}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/build_config.cpp.in" "${out}" @ONLY)
  add_library(${name} STATIC "${out}")
  target_link_libraries(${name} PUBLIC velmoran_core)
  # The bundle is pulled in with .incbin, so a changed bundle rebuilds the library.
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${ARG_TRUSTED_ROOTS}")
endfunction()
