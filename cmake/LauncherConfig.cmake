# Reads the launcher's identity out of the configuration text config/launcher.json, which is the
# one place where product name, version, identifier and the page's content security policy are
# written. Included before project() so that the project version comes from the text as well.
#
# Sets VELMORAN_CONFIG_TEMPLATE (the text's path) and VELMORAN_CONFIG_TEMPLATE_SHA256 (its
# digest, for the sources that embed the text itself), VELMORAN_PRODUCT_NAME, VELMORAN_VERSION,
# VELMORAN_IDENTIFIER and VELMORAN_CONTENT_SECURITY_POLICY.
set(VELMORAN_CONFIG_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/../config/launcher.json")
cmake_path(NORMAL_PATH VELMORAN_CONFIG_TEMPLATE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORAN_CONFIG_TEMPLATE}")
file(SHA256 "${VELMORAN_CONFIG_TEMPLATE}" VELMORAN_CONFIG_TEMPLATE_SHA256)
file(READ "${VELMORAN_CONFIG_TEMPLATE}" velmoran_config_text)

function(velmoran_config_value out)
  string(JSON value ERROR_VARIABLE error GET "${velmoran_config_text}" ${ARGN})
  if(error)
    message(FATAL_ERROR "config/launcher.json: ${error}")
  endif()
  # The values become C string literals in a generated header.
  if(value MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "config/launcher.json: ${ARGN} must not hold quotes, backslashes or line breaks")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

velmoran_config_value(VELMORAN_PRODUCT_NAME productName)
velmoran_config_value(VELMORAN_VERSION version)
velmoran_config_value(VELMORAN_IDENTIFIER identifier)
velmoran_config_value(VELMORAN_CONTENT_SECURITY_POLICY app security csp)
if(NOT VELMORAN_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "config/launcher.json: version ${VELMORAN_VERSION} is not major.minor.patch")
endif()
unset(velmoran_config_text)

# velmoran_write_config_values(<header>): the values above as C string macros.
function(velmoran_write_config_values header)
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/config_values.h.in" "${header}" @ONLY)
endfunction()
