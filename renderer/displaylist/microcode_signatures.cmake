# The microcode signature rows the build recognises come from a build input:
# XELU_MICROCODE_SIGNATURES names a file with one row a line,
#   text|data SIZE HASH BUILD NAME
# (SIZE and HASH in hexadecimal with 0x, the build's name as the known-build
# table gives it; '#' starts a comment). Left empty, the rows of the demo
# cartridge's graphics microcode are used (written when the cartridge is
# built); a build for the real release names the release's rows.
set(XELU_MICROCODE_SIGNATURES "" CACHE FILEPATH "File of microcode signature rows: 'text|data SIZE HASH BUILD NAME' per line (empty: the demo cartridge's)")

set(xelu_microcode_rows "")
set(xelu_signature_file "${XELU_MICROCODE_SIGNATURES}")
if(NOT xelu_signature_file AND DEFINED JORVO_DEMO_MICROCODE_SIGNATURES)
  set(xelu_signature_file "${JORVO_DEMO_MICROCODE_SIGNATURES}")
endif()
if(xelu_signature_file)
  if(NOT EXISTS "${xelu_signature_file}")
    message(FATAL_ERROR "XELU_MICROCODE_SIGNATURES names a file that does not exist: ${xelu_signature_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${xelu_signature_file}")
  file(STRINGS "${xelu_signature_file}" xelu_signature_lines)
  foreach(line IN LISTS xelu_signature_lines)
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*(text|data)[ \t]+(0x[0-9A-Fa-f]+)[ \t]+(0x[0-9A-Fa-f]+)[ \t]+([^\"\\\\]+)$")
      message(FATAL_ERROR "Bad microcode signature row in ${xelu_signature_file}: ${line}")
    endif()
    if(CMAKE_MATCH_1 STREQUAL "text")
      set(kind Text)
    else()
      set(kind Data)
    endif()
    string(STRIP "${CMAKE_MATCH_4}" build)
    string(APPEND xelu_microcode_rows "    { GBISegmentKind::${kind}, ${CMAKE_MATCH_2}u, ${CMAKE_MATCH_3}ull, \"${build}\" },\n")
  endforeach()
endif()
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/microcode_signatures.inc" CONTENT "${xelu_microcode_rows}")
