# jorvo_rsp_ucode(TARGET name SOURCE file.s OUTPUT file.bin [ADDRESS address]):
# assembles an RSP microcode with the MIPS cross assembler (vector
# instructions come from rsp_macros.inc) and extracts its text as a raw
# big-endian blob, linked to run at ADDRESS (default 0x04001080).
set(JORVO_RSP_UCODE_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(JORVO_MIPS_AS mips-linux-gnu-as REQUIRED)
find_program(JORVO_MIPS_LD mips-linux-gnu-ld REQUIRED)
find_program(JORVO_MIPS_OBJCOPY mips-linux-gnu-objcopy REQUIRED)

function(jorvo_rsp_ucode)
  cmake_parse_arguments(U "" "TARGET;SOURCE;OUTPUT;ADDRESS" "" ${ARGN})
  if(NOT U_ADDRESS)
    set(U_ADDRESS 0x04001080)
  endif()
  get_filename_component(name ${U_OUTPUT} NAME_WE)
  get_filename_component(source ${U_SOURCE} ABSOLUTE)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  add_custom_command(
    OUTPUT ${U_OUTPUT}
    COMMAND ${JORVO_MIPS_AS} -EB -march=mips1 -mabi=32 -I ${JORVO_RSP_UCODE_DIR}
            -o ${object} ${source}
    COMMAND ${JORVO_MIPS_LD} -EB -e ${U_ADDRESS} -Ttext=${U_ADDRESS} -o ${image} ${object}
    COMMAND ${JORVO_MIPS_OBJCOPY} -O binary -j .text ${image} ${U_OUTPUT}
    DEPENDS ${source} ${JORVO_RSP_UCODE_DIR}/rsp_macros.inc
    COMMENT "Assembling RSP microcode ${name}"
    VERBATIM)
  add_custom_target(${U_TARGET} ALL DEPENDS ${U_OUTPUT})
endfunction()
