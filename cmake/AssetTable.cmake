# velmoran_asset_table(<name> FOLDERS <prefix>=<folder>...)
#
# Makes a static library <name> that defines velmoran::shell::embedded_asset_table(): every file
# of the folders, Brotli-compressed at build time, with its lookup slots and the page's script
# hashes. The release links one made from src/; the test build adds its own test pages.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VELMORAN_BROTLI brotli REQUIRED)

# Where the tables keep the compressed files for each other (make_asset_table.py --cache); a
# second build folder of the same checkout may name the first one's.
set(VELMORAN_ASSET_CACHE "${PROJECT_BINARY_DIR}/compressed-assets" CACHE PATH
    "Folder of the Brotli-compressed page files that the asset tables share")

function(velmoran_asset_table name)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set(inputs "")
  foreach(spec IN LISTS ARG_FOLDERS)
    string(REGEX REPLACE "^[^=]*=" "" folder "${spec}")
    file(GLOB_RECURSE folder_files CONFIGURE_DEPENDS "${folder}/*")
    list(APPEND inputs ${folder_files})
  endforeach()
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  set(out_bin "${CMAKE_CURRENT_BINARY_DIR}/${name}.bin")
  # The page names the site's host; a file that changes with the setting makes every generator
  # (not only Ninja, which compares command lines) make the table again.
  set(site_stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}-site.txt")
  file(CONFIGURE OUTPUT "${site_stamp}" CONTENT "${VELMORAN_SITE_BASE_URL}\n")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_bin}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/make_asset_table.py"
            "${out_cpp}" "${out_bin}" "${VELMORAN_BROTLI}" "--cache=${VELMORAN_ASSET_CACHE}"
            "--site-base-url=${VELMORAN_SITE_BASE_URL}" ${ARG_FOLDERS}
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/make_asset_table.py" "${site_stamp}" ${inputs}
    COMMENT "Compressing the page assets for ${name}"
    VERBATIM)
  # The blob is pulled in with .incbin; the source carries its digest, so a change of the blob
  # changes the source, which rebuilds the object (and misses a compiler cache).
  add_library(${name} STATIC "${out_cpp}")
  target_link_libraries(${name} PUBLIC velmoran_shell)
endfunction()
