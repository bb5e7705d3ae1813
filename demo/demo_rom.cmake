# Builds the demo cartridge while the project is configured, so that its ROM
# digests can be the defaults of the supported-ROM build settings.
#
# Sets in the including scope:
#   JORVO_DEMO_ROM_PATH      the 32 MiB big-endian ROM image
#   JORVO_DEMO_ROM_XXH3      its XXH3-64 digest, 16 lower-case hexadecimal digits
#   JORVO_DEMO_ROM_SHA256    its SHA-256 digest, 64 lower-case hexadecimal digits
#   JORVO_DEMO_ELF_PATH      the linked MIPS program
#   JORVO_DEMO_KIT_DATA_DIR  the kit's generator data for it (cpu.toml, rsp.toml, symbols.toml)
#   JORVO_DEMO_MICROCODE_SIGNATURES  the microcode table's rows for its graphics microcode
#   JORVO_DEMO_HOST_INCLUDE_DIR  demo_routines.h: the addresses of its level routines and sites
#
# The cartridge is rebuilt when its sources, the builder, the kit data
# templates or the audio microcode source change. The audio microcode text is
# assembled here from demo/rsp/audio_ucode.s with the same commands as the
# build's demo_rsp_ucode target; JORVO_DEMO_RSP_TEXT may name another text
# (big-endian words), and without either the microcode is a single break.
#
# Including it again (from another directory scope) only recomputes the
# variables: the build itself is skipped while its inputs are unchanged.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(JORVO_MIPS_GCC mips-linux-gnu-gcc REQUIRED)
find_program(JORVO_XXHSUM xxhsum REQUIRED)

set(_jorvo_demo_source ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(_jorvo_demo_templates ${CMAKE_CURRENT_LIST_DIR}/../kit/data ABSOLUTE)
set(_jorvo_demo_out ${CMAKE_BINARY_DIR}/demo)

set(_jorvo_demo_rsp_inputs "")
if(NOT JORVO_DEMO_RSP_TEXT AND EXISTS ${_jorvo_demo_source}/rsp/audio_ucode.s)
  find_program(JORVO_MIPS_AS mips-linux-gnu-as REQUIRED)
  find_program(JORVO_MIPS_LD mips-linux-gnu-ld REQUIRED)
  find_program(JORVO_MIPS_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
  set(_jorvo_demo_rsp ${_jorvo_demo_out}/rsp-text)
  file(MAKE_DIRECTORY ${_jorvo_demo_rsp})
  execute_process(
    COMMAND ${JORVO_MIPS_AS} -EB -march=mips1 -mabi=32 -I ${_jorvo_demo_source}/rsp
            -o ${_jorvo_demo_rsp}/audio_ucode.o ${_jorvo_demo_source}/rsp/audio_ucode.s
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${JORVO_MIPS_LD} -EB -e 0x04001080 -Ttext=0x04001080 -o ${_jorvo_demo_rsp}/audio_ucode.elf
            ${_jorvo_demo_rsp}/audio_ucode.o
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${JORVO_MIPS_OBJCOPY} -O binary -j .text ${_jorvo_demo_rsp}/audio_ucode.elf
            ${_jorvo_demo_rsp}/audio_ucode.bin
    COMMAND_ERROR_IS_FATAL ANY)
  set(JORVO_DEMO_RSP_TEXT ${_jorvo_demo_rsp}/audio_ucode.bin)
  file(GLOB _jorvo_demo_rsp_inputs ${_jorvo_demo_source}/rsp/*.s ${_jorvo_demo_source}/rsp/*.inc)
endif()

file(GLOB_RECURSE _jorvo_demo_inputs
  ${_jorvo_demo_source}/src/* ${_jorvo_demo_source}/include/* ${_jorvo_demo_source}/tools/*
  ${_jorvo_demo_templates}/*.in)
list(APPEND _jorvo_demo_inputs ${_jorvo_demo_rsp_inputs})
list(SORT _jorvo_demo_inputs)
set(_jorvo_demo_arguments --source-dir ${_jorvo_demo_source} --kit-templates ${_jorvo_demo_templates}
    --out-dir ${_jorvo_demo_out} --cc ${JORVO_MIPS_GCC} --xxhsum ${JORVO_XXHSUM})
if(JORVO_DEMO_RSP_TEXT)
  list(APPEND _jorvo_demo_inputs ${JORVO_DEMO_RSP_TEXT})
  list(APPEND _jorvo_demo_arguments --rsp-text ${JORVO_DEMO_RSP_TEXT})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_jorvo_demo_inputs})

# Skip the build when nothing it reads has changed since the last one.
set(_jorvo_demo_stamp_text "${_jorvo_demo_arguments}")
foreach(input IN LISTS _jorvo_demo_inputs)
  file(SHA256 ${input} digest)
  string(APPEND _jorvo_demo_stamp_text "\n${input} ${digest}")
endforeach()
set(_jorvo_demo_stamp ${_jorvo_demo_out}/inputs.stamp)
set(_jorvo_demo_previous "")
if(EXISTS ${_jorvo_demo_stamp})
  file(READ ${_jorvo_demo_stamp} _jorvo_demo_previous)
endif()

set(JORVO_DEMO_ROM_PATH ${_jorvo_demo_out}/demo.z64)
set(JORVO_DEMO_ELF_PATH ${_jorvo_demo_out}/demo.elf)
set(JORVO_DEMO_KIT_DATA_DIR ${_jorvo_demo_out}/kit)
set(JORVO_DEMO_MICROCODE_SIGNATURES ${_jorvo_demo_out}/microcode_signatures.txt)
set(JORVO_DEMO_HOST_INCLUDE_DIR ${_jorvo_demo_out}/host)

if(NOT _jorvo_demo_previous STREQUAL _jorvo_demo_stamp_text OR NOT EXISTS ${JORVO_DEMO_ROM_PATH}
   OR NOT EXISTS ${JORVO_DEMO_MICROCODE_SIGNATURES} OR NOT EXISTS ${JORVO_DEMO_HOST_INCLUDE_DIR}/demo_routines.h)
  file(REMOVE ${_jorvo_demo_stamp})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${_jorvo_demo_source}/tools/cartridge.py ${_jorvo_demo_arguments}
    RESULT_VARIABLE _jorvo_demo_result
    OUTPUT_VARIABLE _jorvo_demo_output
    ERROR_VARIABLE _jorvo_demo_output)
  if(NOT _jorvo_demo_result EQUAL 0)
    message(FATAL_ERROR "Building the demo cartridge failed:\n${_jorvo_demo_output}")
  endif()
  file(WRITE ${_jorvo_demo_stamp} "${_jorvo_demo_stamp_text}")
endif()

file(SHA256 ${JORVO_DEMO_ROM_PATH} JORVO_DEMO_ROM_SHA256)
execute_process(COMMAND ${JORVO_XXHSUM} -H3 ${JORVO_DEMO_ROM_PATH}
  RESULT_VARIABLE _jorvo_demo_result OUTPUT_VARIABLE _jorvo_demo_output)
# Both output styles: "XXH3 (file) = digest" and "digest  file".
set(JORVO_DEMO_ROM_XXH3 "")
if(_jorvo_demo_output MATCHES "= ([0-9a-fA-F]+)[ \t\r\n]*$")
  set(JORVO_DEMO_ROM_XXH3 ${CMAKE_MATCH_1})
elseif(_jorvo_demo_output MATCHES "^([0-9a-fA-F]+) ")
  set(JORVO_DEMO_ROM_XXH3 ${CMAKE_MATCH_1})
endif()
string(TOLOWER "${JORVO_DEMO_ROM_XXH3}" JORVO_DEMO_ROM_XXH3)
string(LENGTH "${JORVO_DEMO_ROM_XXH3}" _jorvo_demo_length)
if(NOT _jorvo_demo_result EQUAL 0 OR NOT _jorvo_demo_length EQUAL 16)
  message(FATAL_ERROR "Cannot compute the demo ROM's XXH3-64 digest: ${_jorvo_demo_output}")
endif()
message(STATUS "Demo cartridge: ${JORVO_DEMO_ROM_PATH} xxh3=${JORVO_DEMO_ROM_XXH3} sha256=${JORVO_DEMO_ROM_SHA256}")
