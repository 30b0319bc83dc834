# The user-interface files are built into the program as a table of Brotli-compressed bytes.
#
# tavolin_asset_table(<target> WEB_BUILD <folder> PLACEHOLDER <folder>)
# adds to <target> a source generated from the files of WEB_BUILD, or of PLACEHOLDER (a tiny page) when there
# is no web build yet, so the C++ build never waits on npm. The folder used is kept in the target property
# TAVOLIN_ASSET_DIR. A web build appearing, changing or vanishing later regenerates the table.
function(tavolin_asset_table target)
  cmake_parse_arguments(A "" "WEB_BUILD;PLACEHOLDER" "" ${ARGN})

  # Watched even while absent: its first files make the build configure again and pick it up.
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${A_WEB_BUILD}/*")
  if(EXISTS "${A_WEB_BUILD}/index.html")
    set(dir "${A_WEB_BUILD}")
    set(files ${web_files})
  else()
    message(STATUS "tavolin: no web build in ${A_WEB_BUILD}; embedding the placeholder page")
    set(dir "${A_PLACEHOLDER}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${A_PLACEHOLDER}/*")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND tavolin_embed_assets "${dir}" "${out}"
    DEPENDS tavolin_embed_assets ${files}
    COMMENT "Embedding the user interface from ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  set_target_properties(${target} PROPERTIES TAVOLIN_ASSET_DIR "${dir}")
endfunction()
