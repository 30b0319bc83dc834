# `cmake --install build --prefix <root>` lays out a self-updating per-user install:
#   <root>/versions/<version>/bin/<programs>, and <root>/current a link to that version's folder.
set(tavolin_version_dir "versions/${TAVOLIN_APP_VERSION}")
foreach(program tavolin tavolin-headless)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${tavolin_version_dir}/bin)
  endif()
endforeach()
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(REMOVE \"\${root}/current.next\")
  file(CREATE_LINK \"${tavolin_version_dir}\" \"\${root}/current.next\" SYMBOLIC)
  file(RENAME \"\${root}/current.next\" \"\${root}/current\")
")
