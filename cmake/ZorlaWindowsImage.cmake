# The launcher's executable image on Windows: its resources (manifest, version block, icon group
# 32512) and the link options that shape the image. A windowed program, so no console opens with
# it; 1 MiB of main-thread stack reserved and 4 KiB committed, which the image header carries.
enable_language(RC)

function(zorla_windows_image target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/main/launcher.rc)
  # The script names its files from the top of the tree.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/main/launcher.rc APPEND PROPERTY
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR})
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/main/launcher.rc APPEND PROPERTY OBJECT_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/main/launcher.manifest ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  # The stack's "reserve,commit" pair holds a comma, which -Wl, would split.
  target_link_options(${target} PRIVATE -mwindows
    "SHELL:-Xlinker --stack -Xlinker 1048576,4096")
endfunction()
