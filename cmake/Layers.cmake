# Each layer compiles against an include root of its own: a folder in the
# build tree holding links to the source folders the layer may include from.
# Sources name headers from the repository root ("engine/Frame.h"), so an
# include of a folder outside the layer's root fails to compile.
function(zarvik_include_root target scope)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
