# Version resources of the Windows binaries, written from the project's version (project() in the top
# CMakeLists.txt) into the build tree. The control's resource script includes its file by name; the
# demo's is a source of the program.
if(NOT TAVREL_WINDOWS)
  return()
endif()

# tavrel_version_rc(<output> <file name> <internal name> <description> <APP|DLL> [OLESELFREGISTER])
function(tavrel_version_rc out file internal description type)
  set(TAVREL_VERSION_FILE ${file})
  set(TAVREL_VERSION_INTERNAL ${internal})
  set(TAVREL_VERSION_DESCRIPTION ${description})
  set(TAVREL_VERSION_FILETYPE VFT_${type})
  set(TAVREL_VERSION_EXTRA "")
  # Installers and tools that register a library read this value to know that it registers itself.
  if("OLESELFREGISTER" IN_LIST ARGN)
    set(TAVREL_VERSION_EXTRA "VALUE \"OLESelfRegister\", \"\\0\"")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/version.rc.in ${out} @ONLY)
endfunction()

if(TARGET tavrel_resources)
  # control/tavrel.rc includes tavrel_version.rc from its generated-files folder.
  tavrel_version_rc(${CMAKE_BINARY_DIR}/control/tavrel_version.rc Tavrel.ocx Tavrel
                    "Tavrel EMI/UCP ActiveX control" DLL OLESELFREGISTER)
  set_property(SOURCE tavrel.rc DIRECTORY ${CMAKE_SOURCE_DIR}/control APPEND PROPERTY
               OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/control/tavrel_version.rc)
endif()
if(TARGET DemoTavrel)
  tavrel_version_rc(${CMAKE_BINARY_DIR}/demo/demo_version.rc DemoTavrel.exe DemoTavrel
                    "Tavrel demo program" APP)
  target_sources(DemoTavrel PRIVATE ${CMAKE_BINARY_DIR}/demo/demo_version.rc)
endif()
