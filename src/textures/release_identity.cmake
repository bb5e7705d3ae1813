# The supported ROM's digests and the generated archive's identity are
# separate build settings, each defaulting to the demo cartridge's. A build
# names either the demo's ROM with the demo's archive or another ROM with
# another archive: with one of each, the program would offer a generation
# that runs the whole walk and only then finds the archive incomplete.
#
# jorvo_check_release_identity(ROM <xxh3> <sha256> DEMO_ROM <xxh3> <sha256>
#                              ARCHIVE <count> <size> <xxh3>
#                              DEMO_ARCHIVE <count> <size> <xxh3>)
# stops configuring with a message that names the settings to set when the
# two disagree, or when only some settings of one identity were set.
function(jorvo_check_release_identity)
  cmake_parse_arguments(ID "" "" "ROM;DEMO_ROM;ARCHIVE;DEMO_ARCHIVE" ${ARGN})
  set(rom_settings JORVO_ROM_XXH3 JORVO_ROM_SHA256)
  set(archive_settings JORVO_TEXTURE_COUNT JORVO_TEXTURE_ARCHIVE_SIZE JORVO_TEXTURE_ARCHIVE_XXH3)
  # How many values of each identity are the demo's (digests in either case).
  foreach(kind ROM ARCHIVE)
    set(${kind}_demo 0)
    list(LENGTH ID_${kind} ${kind}_count)
    math(EXPR last "${${kind}_count} - 1")
    foreach(i RANGE ${last})
      list(GET ID_${kind} ${i} value)
      list(GET ID_DEMO_${kind} ${i} demo)
      string(TOLOWER "${value}" value)
      string(TOLOWER "${demo}" demo)
      if(value STREQUAL demo)
        math(EXPR ${kind}_demo "${${kind}_demo} + 1")
      endif()
    endforeach()
  endforeach()
  list(JOIN rom_settings " and " rom_names)
  list(JOIN archive_settings ", " archive_names)
  if(ROM_demo GREATER 0 AND ROM_demo LESS ROM_count)
    message(FATAL_ERROR "Only one of ${rom_names} names the demo cartridge: set both to the supported ROM's digests.")
  endif()
  if(ARCHIVE_demo GREATER 0 AND ARCHIVE_demo LESS ARCHIVE_count)
    message(FATAL_ERROR "Only some of ${archive_names} hold the demo cartridge's archive: set all three to the "
                        "archive generated from the supported ROM.")
  endif()
  if(ROM_demo EQUAL ROM_count AND NOT ARCHIVE_demo EQUAL ARCHIVE_count)
    message(FATAL_ERROR "${archive_names} name an archive other than the demo cartridge's, but ${rom_names} still "
                        "hold the demo cartridge's digests: set both to the digests of the ROM that archive was "
                        "generated from.")
  endif()
  if(NOT ROM_demo EQUAL ROM_count AND ARCHIVE_demo EQUAL ARCHIVE_count)
    message(FATAL_ERROR "${rom_names} name a ROM other than the demo cartridge, but ${archive_names} still hold "
                        "the demo cartridge's archive: set all three to the archive generated from that ROM.")
  endif()
endfunction()
