# cmake -DNAME=<symbol> -DINPUT=<file.spv> -DOUTPUT=<file.cpp> -P embed_spirv.cmake
# Writes the module's words as tolvakui::<symbol> and its size in bytes as
# tolvakui::<symbol>Size.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR bytes "${length} / 2")
math(EXPR remainder "${bytes} % 4")
if(NOT remainder EQUAL 0 OR bytes EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a SPIR-V module")
endif()
set(words "")
set(column 0)
math(EXPR last "${length} - 8")
foreach(at RANGE 0 ${last} 8)
  # Little-endian bytes to one word.
  string(SUBSTRING "${hex}" ${at} 8 word)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" word "${word}")
  string(APPEND words "0x${word}u,")
  math(EXPR column "${column} + 1")
  if(column EQUAL 8)
    string(APPEND words "\n    ")
    set(column 0)
  else()
    string(APPEND words " ")
  endif()
endforeach()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}: do not edit.
#include <cstdint>

namespace tolvakui {
extern const uint32_t ${NAME}[];
extern const uint64_t ${NAME}Size;
alignas(4) const uint32_t ${NAME}[] = {
    ${words}};
const uint64_t ${NAME}Size = ${bytes};
} // namespace tolvakui
")
