# clipwarden_embed_bytes(<generated.cpp> INPUT <file> SYMBOL <namespace::name> [SIZE <bytes>])
# Generates, at build time, a C++ file that defines the input file's bytes as a constant
# std::array named SYMBOL (see tools/embed_bytes.cmake); SIZE makes any other size an error.
set(CLIPWARDEN_EMBED_BYTES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tools/embed_bytes.cmake)

function(clipwarden_embed_bytes output)
  cmake_parse_arguments(PARSE_ARGV 1 embed "" "INPUT;SYMBOL;SIZE" "")
  set(size_argument)
  if(DEFINED embed_SIZE)
    set(size_argument -DSIZE=${embed_SIZE})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${embed_INPUT} -DOUTPUT=${output} -DSYMBOL=${embed_SYMBOL}
            ${size_argument} -P ${CLIPWARDEN_EMBED_BYTES_SCRIPT}
    DEPENDS ${embed_INPUT} ${CLIPWARDEN_EMBED_BYTES_SCRIPT}
    COMMENT "Embedding ${embed_INPUT}"
  )
endfunction()
