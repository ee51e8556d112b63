# x10_embed_icons(target): the icons' pictures for resources.cpp in target.
# The PNG files of resources/icons/<size>/ (drawn by scripts/draw_icons.py)
# become C arrays in <binary dir>/generated/resources/icon_images.inc
# (embed_icons.cmake), written again whenever one of them changes.
set(X10_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(x10_embed_icons target)
  file(GLOB pngs CONFIGURE_DEPENDS ${X10_RESOURCES_DIR}/icons/[0-9]*/*.png)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/icon_images.inc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DICON_DIR=${X10_RESOURCES_DIR}/icons -DOUT=${out}
            -P ${X10_RESOURCES_DIR}/embed_icons.cmake
    DEPENDS ${pngs} ${X10_RESOURCES_DIR}/embed_icons.cmake
    COMMENT "Embedding the icons' pictures"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
