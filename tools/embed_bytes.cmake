# Writes a C++ file that defines a file's bytes as a constant array, so that the executable
# carries them and the program refers to them where they lie.
#
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=clw::lib::name -DSIZE=1024 -P tools/embed_bytes.cmake
#
# SIZE, when given, is the exact size the file must have.
foreach(required INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_bytes.cmake needs -D${required}=...")
  endif()
endforeach()

file(SIZE "${INPUT}" size)
if(DEFINED SIZE AND NOT size EQUAL SIZE)
  message(FATAL_ERROR "${INPUT} has ${size} bytes, not ${SIZE}")
endif()
file(READ "${INPUT}" hex HEX)
# Sixteen bytes to a line.
set(bytes "")
string(LENGTH "${hex}" hex_length)
set(offset 0)
while(offset LESS hex_length)
  string(SUBSTRING "${hex}" ${offset} 32 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
  string(APPEND bytes "  ${line}\n")
  math(EXPR offset "${offset} + 32")
endwhile()

string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${SYMBOL}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
get_filename_component(source_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp" "// Generated from ${source_name} by tools/embed_bytes.cmake. Do not edit.
#include <array>
#include <cstdint>

namespace ${namespace} {

extern const std::array<std::uint8_t, ${size}> ${name};
const std::array<std::uint8_t, ${size}> ${name} = {
${bytes}};

}  // namespace ${namespace}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
