# cmake -DTEMPLATE=<source.in> -DOUTPUT=<source> -DNAME=<prefix> -DFILE=<embedded file>
#       -P write_embedding_source.cmake
#
# Writes the source that pulls FILE in with .incbin, at build time, once FILE is made: the
# template's @<prefix>_FILE@ becomes the file's path and @<prefix>_SHA256@ its digest. The
# compiler's dependency list and a compiler cache see only the source, never the file it
# embeds, so the digest makes each new content of the file a new source. The source is
# rewritten only when its text changes, so an unchanged file compiles nothing again.
foreach(required TEMPLATE OUTPUT NAME FILE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "write_embedding_source.cmake: ${required} is not set")
  endif()
endforeach()
set(${NAME}_FILE "${FILE}")
file(SHA256 "${FILE}" ${NAME}_SHA256)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
