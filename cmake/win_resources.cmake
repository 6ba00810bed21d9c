# Windows resources of the deliverables: a VERSIONINFO with the project's
# version in every PE file, and an application manifest (asInvoker, the
# supported systems) in the programs. Release programs are linked stripped.
#
#   pixwash_win_resources(TARGET "description")
if(WIN32)
  enable_language(RC)
endif()

set(PIXWASH_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})
# The manifest names the processor the program is built for.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PIXWASH_RC_ARCHITECTURE amd64)
else()
  set(PIXWASH_RC_ARCHITECTURE x86)
endif()

function(pixwash_win_resources target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(PIXWASH_RC_NAME ${target})
  set(PIXWASH_RC_DESCRIPTION "${description}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(PIXWASH_RC_MANIFEST "")
  set(depends ${PROJECT_BINARY_DIR}/generated/pixwash_version.h)
  if(type STREQUAL "SHARED_LIBRARY")
    set(PIXWASH_RC_FILE ${target}.dll)
    set(PIXWASH_RC_FILETYPE 2)  # VFT_DLL
  else()
    set(PIXWASH_RC_FILE ${target}.exe)
    set(PIXWASH_RC_FILETYPE 1)  # VFT_APP
    configure_file(${PIXWASH_RESOURCE_TEMPLATES}/app.manifest.in ${dir}/${target}.manifest @ONLY)
    # 1 is the manifest a process is created with; 24 is RT_MANIFEST.
    set(PIXWASH_RC_MANIFEST "1 24 \"${dir}/${target}.manifest\"")
    list(APPEND depends ${dir}/${target}.manifest)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  endif()
  configure_file(${PIXWASH_RESOURCE_TEMPLATES}/version.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_property(SOURCE ${dir}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${depends})
endfunction()
