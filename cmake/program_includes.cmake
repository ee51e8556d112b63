# The include roots of the program and of the wire library, made in the build
# tree: each holds links to exactly the headers its users may include (and the
# folders' .clang-tidy), so that an #include of anything else (a platform
# header, a Qt header) does not compile.
#
#   X10_WIRE_INCLUDE_DIR     link/wire.h and units/names.h: the wire format and
#                            the unit names, for x10wire and whoever links it
#   X10_PROGRAM_INCLUDE_DIR  win16.h, resources/ids.h and the program's own
#                            headers (app/ link/ units/ commands/ monitor/),
#                            the wire library's among them
#
# The links are made anew at every configure (a header added to a program
# folder is picked up there, since the folders are globbed with
# CONFIGURE_DEPENDS); the linked files themselves are the sources, so an edit
# needs no configure.
set(X10_WIRE_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include/wire)
set(X10_PROGRAM_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include/program)

# x10_link_headers(root base file...): root/file links to base/file.
function(x10_link_headers root base)
  foreach(file ${ARGN})
    get_filename_component(dir ${root}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${base}/${file} ${root}/${file} SYMBOLIC)
  endforeach()
endfunction()

file(REMOVE_RECURSE ${X10_WIRE_INCLUDE_DIR} ${X10_PROGRAM_INCLUDE_DIR})

x10_link_headers(${X10_WIRE_INCLUDE_DIR} ${CMAKE_SOURCE_DIR} link/wire.h units/names.h
                 link/.clang-tidy units/.clang-tidy)

file(GLOB X10_PROGRAM_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/app/*.h
     ${CMAKE_SOURCE_DIR}/link/*.h
     ${CMAKE_SOURCE_DIR}/units/*.h
     ${CMAKE_SOURCE_DIR}/commands/*.h
     ${CMAKE_SOURCE_DIR}/monitor/*.h)
x10_link_headers(${X10_PROGRAM_INCLUDE_DIR} ${CMAKE_SOURCE_DIR} ${X10_PROGRAM_HEADERS}
                 resources/ids.h)
# clang-tidy finds a header's settings beside it: the program folders' own
# .clang-tidy go with their headers.
foreach(folder app link units commands monitor resources)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/.clang-tidy AND IS_DIRECTORY ${X10_PROGRAM_INCLUDE_DIR}/${folder})
    x10_link_headers(${X10_PROGRAM_INCLUDE_DIR} ${CMAKE_SOURCE_DIR} ${folder}/.clang-tidy)
  endif()
endforeach()
x10_link_headers(${X10_PROGRAM_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/platform win16.h)
