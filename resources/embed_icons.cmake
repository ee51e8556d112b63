# Writes the icons' pictures as C arrays for resources.cpp: for each icon
# NAME, the PNG files icons/<size>/NAME.png become the table NAME_images of
# ICONIMAGE entries, smallest first.
#
#   cmake -DICON_DIR=<resources/icons> -DOUT=<file> -P embed_icons.cmake
file(GLOB pngs RELATIVE "${ICON_DIR}" "${ICON_DIR}/[0-9]*/*.png")
set(names)
set(sizes)
foreach(png IN LISTS pngs)
  get_filename_component(dir "${png}" DIRECTORY)
  get_filename_component(name "${png}" NAME_WE)
  list(APPEND names "${name}")
  list(APPEND sizes "${dir}")
endforeach()
list(REMOVE_DUPLICATES names)
list(REMOVE_DUPLICATES sizes)
list(SORT names)
list(SORT sizes COMPARE NATURAL)

set(text "// The icons' pictures, from resources/icons/<size>/<name>.png (drawn by\n")
string(APPEND text "// scripts/draw_icons.py), written by resources/embed_icons.cmake.\n")
foreach(name IN LISTS names)
  set(table "")
  foreach(size IN LISTS sizes)
    set(png "${ICON_DIR}/${size}/${name}.png")
    if(NOT EXISTS "${png}")
      continue()
    endif()
    file(READ "${png}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
           "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(APPEND text "static const unsigned char ${name}_${size}_png[] = {\n${hex}};\n")
    string(APPEND table "    {${size}, ${name}_${size}_png, sizeof ${name}_${size}_png},\n")
  endforeach()
  string(APPEND text "static const ICONIMAGE ${name}_images[] = {\n${table}};\n")
endforeach()

# Only a change is written, so that what includes the file is rebuilt only then.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
