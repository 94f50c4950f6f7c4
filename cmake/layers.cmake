# The layers, each a library that links only downwards:
#   dos, console (and shell, the interpreter), outside, frame, then the screens of scan, update
#   and emergency, then the program (start-up, main menu, the place table).
# No include folder holds the whole source tree. Each library's headers are linked one by one
# into a folder of its own, build/layers/<target>/<folder>/, which it hands on to whatever
# links it; so a library sees its own headers and those of the layers below, and an include of
# a higher layer's header is not found and fails the build.
function(fenru_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${ARGN})
    get_filename_component(name ${header} NAME)
    get_filename_component(path ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(CREATE_LINK ${path} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# A layer that is one whole folder: every .cpp but main.cpp, every header.
function(fenru_layer target folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  fenru_headers(${target} ${folder} ${headers})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

# The stand-in tools are no layer of the program: they and their tests and benchmarks see
# src/tools as "tools/...", beside the layers they link.
set(FENRU_TOOLS_INCLUDE ${CMAKE_BINARY_DIR}/layers/tools)
file(MAKE_DIRECTORY ${FENRU_TOOLS_INCLUDE})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/tools ${FENRU_TOOLS_INCLUDE}/tools SYMBOLIC)
