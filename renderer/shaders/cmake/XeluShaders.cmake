# The renderer's shader build step. Each module comes from one HLSL or GLSL
# source (variants through -D defines) and goes:
#   glslc (HLSL or GLSL, SPIR-V 1.3 for Vulkan 1.1)
#   -> [a GLSL module's entry point "main" renamed to the stage's name]
#   -> [image formats removed where the shader writes views of any format]
#   -> spirv-opt --strip-debug (no OpSource*/OpName left for morsk to trip on)
#   -> spirv-val --target-env vulkan1.1
#   -> a C++ source holding the words as a 4-byte aligned uint32_t array.
# The module is then XELU::shader_modules::<NAME> (xelu/shaders/shader_modules.hpp)
# and is listed by XELU::embeddedShaderModules().

find_program(XELU_GLSLC glslc REQUIRED)
find_program(XELU_SPIRV_OPT spirv-opt REQUIRED)
find_program(XELU_SPIRV_VAL spirv-val REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(XELU_SHADER_TOOL ${CMAKE_CURRENT_LIST_DIR}/spirv_module.py)
set(XELU_SHADER_OUTPUT_DIR ${CMAKE_BINARY_DIR}/renderer/shader_modules)
set(XELU_SHADER_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/renderer/shader_modules/include)
set_property(GLOBAL PROPERTY XELU_SHADER_MODULES "")

# A build may take its embedded modules from another build of the same tree
# instead of compiling them again: XELU_SHADER_MODULES_FROM names that build's
# folder, which must have been built. The modules do not depend on how the C++
# code is compiled (their library, xelu_shader_modules, holds data and the
# table's one function), and compiling them is among the slowest steps of a
# build, so the ThreadSanitizer build of scripts/test.sh links the normal
# build's library.
set(XELU_SHADER_MODULES_FROM "" CACHE PATH "A built build folder whose shader modules this build uses")
if(XELU_SHADER_MODULES_FROM)
  if(NOT EXISTS ${XELU_SHADER_MODULES_FROM}/renderer/shaders/libxelu_shader_modules.a)
    message(FATAL_ERROR "XELU_SHADER_MODULES_FROM: ${XELU_SHADER_MODULES_FROM} holds no built shader modules; build it first")
  endif()
endif()

# xelu_add_shader_module(NAME <module> SOURCE <file.hlsl|.vert|.frag|.comp> STAGE vert|frag|comp
#                        [INCLUDE_DIRS dir...] [DEFINES NAME[=value]...]
#                        [FORMAT_FREE set:binding...] [DUAL_SOURCE] [UNROLL])
# NAME is the module's name in the renderer (e.g. FbWriteColorCS); the entry
# point is VSMain, PSMain or CSMain by stage. FORMAT_FREE lists storage images
# and texel buffers that the host binds with views of varying formats.
# DUAL_SOURCE makes SV_Target1 the second source of a dual-source blend.
# UNROLL unrolls every loop (the SPIR-V optimiser takes no loops).
function(xelu_add_shader_module)
  cmake_parse_arguments(M "DUAL_SOURCE;UNROLL" "NAME;SOURCE;STAGE" "INCLUDE_DIRS;DEFINES;FORMAT_FREE" ${ARGN})
  if(M_STAGE STREQUAL "vert")
    set(entry VSMain)
  elseif(M_STAGE STREQUAL "frag")
    set(entry PSMain)
  elseif(M_STAGE STREQUAL "comp")
    set(entry CSMain)
  else()
    message(FATAL_ERROR "xelu_add_shader_module(${M_NAME}): unknown stage '${M_STAGE}'")
  endif()
  set_property(GLOBAL APPEND PROPERTY XELU_SHADER_MODULES ${M_NAME})
  if(XELU_SHADER_MODULES_FROM)
    return()
  endif()

  get_filename_component(source ${M_SOURCE} ABSOLUTE)
  get_filename_component(source_dir ${source} DIRECTORY)
  set(dir ${XELU_SHADER_OUTPUT_DIR})
  set(compiled ${dir}/${M_NAME}.glslc.spv)
  set(module ${dir}/${M_NAME}.spv)
  set(embedded ${dir}/${M_NAME}.cpp)

  set(flags -I${source_dir})
  foreach(include_dir IN LISTS M_INCLUDE_DIRS)
    list(APPEND flags -I${include_dir})
  endforeach()
  foreach(define IN LISTS M_DEFINES)
    list(APPEND flags -D${define})
  endforeach()

  # HLSL names its entry point; GLSL's is main until the tool renames it.
  get_filename_component(extension ${source} LAST_EXT)
  set(patch_step)
  if(extension STREQUAL ".hlsl")
    set(language -x hlsl -fentry-point=${entry})
  else()
    set(language)
    set(patch_step COMMAND ${Python3_EXECUTABLE} ${XELU_SHADER_TOOL} entry ${compiled} ${compiled} ${entry})
  endif()
  if(M_FORMAT_FREE)
    list(APPEND patch_step COMMAND ${Python3_EXECUTABLE} ${XELU_SHADER_TOOL} format-free ${compiled} ${compiled} ${M_FORMAT_FREE})
  endif()

  if(M_DUAL_SOURCE)
    list(APPEND patch_step COMMAND ${Python3_EXECUTABLE} ${XELU_SHADER_TOOL} dual-source ${compiled} ${compiled})
  endif()
  set(optimise --strip-debug)
  if(M_UNROLL)
    set(optimise --loop-unroll --strip-debug)
  endif()

  add_custom_command(
    OUTPUT ${compiled} ${module} ${embedded}
    COMMAND ${XELU_GLSLC} ${language} -fshader-stage=${M_STAGE} --target-env=vulkan1.1
            ${flags} -MD -MF ${dir}/${M_NAME}.d -o ${compiled} ${source}
    ${patch_step}
    COMMAND ${XELU_SPIRV_OPT} ${optimise} -o ${module} ${compiled}
    COMMAND ${XELU_SPIRV_VAL} --target-env vulkan1.1 ${module}
    COMMAND ${Python3_EXECUTABLE} ${XELU_SHADER_TOOL} embed ${M_NAME} ${module} ${embedded}
    DEPENDS ${source} ${XELU_SHADER_TOOL}
    DEPFILE ${dir}/${M_NAME}.d
    COMMENT "Shader module ${M_NAME}"
    VERBATIM)
endfunction()

# xelu_embed_shader_modules(TARGET <library>): links every module declared so
# far into the library (through the library xelu_shader_modules, built here or
# taken from XELU_SHADER_MODULES_FROM), with the generated header that names
# them and the table of all of them.
function(xelu_embed_shader_modules)
  cmake_parse_arguments(E "" "TARGET" "" ${ARGN})
  get_property(modules GLOBAL PROPERTY XELU_SHADER_MODULES)
  file(MAKE_DIRECTORY ${XELU_SHADER_OUTPUT_DIR} ${XELU_SHADER_GENERATED_INCLUDE}/xelu/shaders)

  set(declarations "")
  set(entries "")
  set(sources "")
  foreach(name IN LISTS modules)
    string(APPEND declarations "extern const ShaderModule ${name};\n")
    string(APPEND entries "    &shader_modules::${name},\n")
    list(APPEND sources ${XELU_SHADER_OUTPUT_DIR}/${name}.cpp)
  endforeach()
  file(CONFIGURE OUTPUT ${XELU_SHADER_GENERATED_INCLUDE}/xelu/shaders/shader_modules.hpp CONTENT
"// Generated by the shader build step: the embedded SPIR-V modules.
#pragma once

#include \"xelu/shaders/shader_module.hpp\"

namespace XELU::shader_modules {

@declarations@
} // namespace XELU::shader_modules
" @ONLY)
  file(CONFIGURE OUTPUT ${XELU_SHADER_OUTPUT_DIR}/shader_module_table.cpp CONTENT
"// Generated by the shader build step: the table of embedded modules.
#include \"xelu/shaders/shader_modules.hpp\"

namespace XELU {

namespace {
const ShaderModule *const moduleTable[] = {
@entries@};
} // namespace

std::span<const ShaderModule *const> embeddedShaderModules() {
    return moduleTable;
}

} // namespace XELU
" @ONLY)
  if(XELU_SHADER_MODULES_FROM)
    add_library(xelu_shader_modules STATIC IMPORTED)
    set_target_properties(xelu_shader_modules PROPERTIES
      IMPORTED_LOCATION ${XELU_SHADER_MODULES_FROM}/renderer/shaders/libxelu_shader_modules.a)
  else()
    add_library(xelu_shader_modules STATIC ${sources} ${XELU_SHADER_OUTPUT_DIR}/shader_module_table.cpp)
    target_include_directories(xelu_shader_modules PRIVATE
      ${XELU_SHADER_GENERATED_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR}/include)
    # Each generated module names its words alike in a file of its own; they
    # are data, which a batch would not compile faster.
    set_target_properties(xelu_shader_modules PROPERTIES UNITY_BUILD OFF)
  endif()
  target_link_libraries(${E_TARGET} PUBLIC xelu_shader_modules)
  target_include_directories(${E_TARGET} PUBLIC ${XELU_SHADER_GENERATED_INCLUDE})
endfunction()
