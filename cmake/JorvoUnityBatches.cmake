# Unity batches drawn from a seed. Which sources share a batch, and in which
# order, follows a hash of a seed and each source's path instead of the order
# a target lists them in (neighbours in a folder, which mostly include the
# same headers and so hide each other's missing includes). The seed is
# chosen at random at the first configure of a build folder and kept in its
# cache, so that a source that uses a header only a neighbour includes fails
# in some fresh build instead of in none; -DJORVO_UNITY_SEED=N on a fresh
# folder repeats a build's batches.
#
# Included with unity builds on; jorvo_shuffle_unity_batches(dir) runs once
# every target below dir is in.

set(JORVO_UNITY_BATCH_SIZE 8)
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${JORVO_UNITY_BATCH_SIZE})

if("${JORVO_UNITY_SEED}" STREQUAL "")
  string(RANDOM LENGTH 1 ALPHABET 123456789 first)
  string(RANDOM LENGTH 8 ALPHABET 0123456789 rest)
  set(JORVO_UNITY_SEED ${first}${rest} CACHE STRING "The seed that sorts the sources into unity batches" FORCE)
  message(NOTICE "Unity batches drawn with seed ${JORVO_UNITY_SEED} (-DJORVO_UNITY_SEED=${JORVO_UNITY_SEED} repeats them)")
elseif(NOT JORVO_UNITY_SEED MATCHES "^[0-9]+$")
  message(FATAL_ERROR "JORVO_UNITY_SEED must be a number, got '${JORVO_UNITY_SEED}'")
else()
  message(STATUS "Unity batches drawn with seed ${JORVO_UNITY_SEED}")
endif()

# The batched C and C++ sources of each target below dir go to batches of
# JORVO_UNITY_BATCH_SIZE in the order of the hash of the seed and their path
# (relative to the source or build folder, so that clones draw alike).
function(jorvo_shuffle_unity_batches dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(batched ${target} UNITY_BUILD)
    if(NOT batched)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(keyed "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(skip)
        continue()
      endif()
      set(path ${source})
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} generated)
      if(generated)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_BINARY_DIR})
      else()
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      endif()
      string(SHA1 key "${JORVO_UNITY_SEED}:${path}")
      list(APPEND keyed "${key}|${source}")
    endforeach()
    list(SORT keyed)
    set(index 0)
    foreach(entry IN LISTS keyed)
      string(REGEX REPLACE "^[^|]*\\|" "" source "${entry}")
      math(EXPR batch "${index} / ${JORVO_UNITY_BATCH_SIZE}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${batch})
      math(EXPR index "${index} + 1")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jorvo_shuffle_unity_batches(${sub})
  endforeach()
endfunction()
