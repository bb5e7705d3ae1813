# The configure check of the supported ROM's digests against the generated
# archive's identity, run as a script:
#   cmake -DMODULE=<release_identity.cmake> -DWORK=<folder> -P release_identity_test.cmake
# Each case calls the check in a cmake process of its own, with a demo
# identity and a release identity of the test's own, and compares how it
# ends and what it says.
cmake_minimum_required(VERSION 3.20)

string(REPEAT "a" 64 demo_sha)
string(REPEAT "b" 64 release_sha)
# Each identity as words separated by spaces.
set(demo_rom "0123456789abcdef ${demo_sha}")
set(release_rom "fedcba9876543210 ${release_sha}")
set(demo_archive "142 930952 f3fef30ef67358c6")
set(release_archive "4021 734003200 00112233445566ff")
string(TOUPPER "${demo_rom}" demo_rom_upper)

# label | the ROM's two digests | the archive's three values | what the
# check must say (empty: it passes).
set(cases
  "the demo's ROM and archive|${demo_rom}|${demo_archive}|"
  "the demo's digests in upper case|${demo_rom_upper}|${demo_archive}|"
  "the release's ROM and archive|${release_rom}|${release_archive}|"
  "a release ROM with the demo's archive|${release_rom}|${demo_archive}|JORVO_ROM_XXH3 and JORVO_ROM_SHA256 name a ROM other than the demo cartridge, but JORVO_TEXTURE_COUNT, JORVO_TEXTURE_ARCHIVE_SIZE, JORVO_TEXTURE_ARCHIVE_XXH3 still hold the demo cartridge's archive"
  "the demo's ROM with a release archive|${demo_rom}|${release_archive}|JORVO_TEXTURE_COUNT, JORVO_TEXTURE_ARCHIVE_SIZE, JORVO_TEXTURE_ARCHIVE_XXH3 name an archive other than the demo cartridge's, but JORVO_ROM_XXH3 and JORVO_ROM_SHA256 still hold"
  "only the ROM's XXH3 set|fedcba9876543210 ${demo_sha}|${release_archive}|Only one of JORVO_ROM_XXH3 and JORVO_ROM_SHA256 names the demo cartridge"
  "only the archive's count set|${release_rom}|4021 930952 f3fef30ef67358c6|Only some of JORVO_TEXTURE_COUNT, JORVO_TEXTURE_ARCHIVE_SIZE, JORVO_TEXTURE_ARCHIVE_XXH3 hold the demo cartridge's archive"
)

set(passed 0)
set(failed 0)
set(index 0)
foreach(row IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" matched "${row}")
  set(label "${CMAKE_MATCH_1}")
  set(rom "${CMAKE_MATCH_2}")
  set(archive "${CMAKE_MATCH_3}")
  set(expected "${CMAKE_MATCH_4}")
  math(EXPR index "${index} + 1")
  set(script "${WORK}/case_${index}.cmake")
  file(WRITE "${script}" "include(\"${MODULE}\")\n"
                         "jorvo_check_release_identity(ROM ${rom} DEMO_ROM ${demo_rom}\n"
                         "  ARCHIVE ${archive} DEMO_ARCHIVE ${demo_archive})\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${script}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  # CMake wraps a message's lines; compare the words.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
  set(fault "")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      set(fault "stopped: ${err}")
    endif()
  elseif(status EQUAL 0)
    set(fault "passed, but should have said: ${expected}")
  else()
    string(FIND "${said}" "${expected}" at)
    if(at EQUAL -1)
      set(fault "said: ${said}\n  expected: ${expected}")
    endif()
  endif()
  if(fault STREQUAL "")
    math(EXPR passed "${passed} + 1")
  else()
    math(EXPR failed "${failed} + 1")
    message("FAILED ${label}: ${fault}")
  endif()
endforeach()
message("release identity: ${passed} passed, ${failed} failed")
if(failed GREATER 0)
  message(FATAL_ERROR "the release identity check answered ${failed} cases wrongly")
endif()
