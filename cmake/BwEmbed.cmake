# Compiles files into the program.
#
# bw_embed_assets(<target> DIR <dir> FUNCTION <name> [DEPENDS <targets...>])
#   A static library whose one function `bw::host::AssetTable <name>()` lists every file below
#   <dir> (request path "/<relative path>") with its bytes Brotli-compressed at build time.
#   The files are read when the library is built, so <dir> may be produced by another target.
# bw_embed_file(<target> FILE <file> FUNCTION <name>)
#   A static library whose function `std::span<const std::uint8_t> <name>()` holds <file> as is.
set(BW_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/bw_embed_generate.cmake)

function(bw_embed_assets target)
  cmake_parse_arguments(E "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  find_program(BW_BROTLI brotli REQUIRED)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  # Always run; the script rewrites the source only when its content changes.
  add_custom_target(${target}_generate
    COMMAND ${CMAKE_COMMAND} -DMODE=assets -DINPUT=${E_DIR} -DOUTPUT=${out}
            -DFUNCTION=${E_FUNCTION} -DBROTLI=${BW_BROTLI} -P ${BW_EMBED_SCRIPT}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  if(E_DEPENDS)
    add_dependencies(${target}_generate ${E_DEPENDS})
  endif()
  add_library(${target} STATIC ${out})
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC bw::host)
endfunction()

function(bw_embed_file target)
  cmake_parse_arguments(E "" "FILE;FUNCTION" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMODE=file -DINPUT=${E_FILE} -DOUTPUT=${out}
            -DFUNCTION=${E_FUNCTION} -P ${BW_EMBED_SCRIPT}
    DEPENDS ${E_FILE} ${BW_EMBED_SCRIPT}
    COMMENT "Embedding ${E_FILE}"
    VERBATIM)
  add_library(${target} STATIC ${out})
endfunction()
