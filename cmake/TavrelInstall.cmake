# Install rules and packages of the native build (Linux):
#   the engine libraries with their public headers, under the imported target Tavrel::Tavrel
#   (find_package(Tavrel)) and the pkg-config package "tavrel"; the programs tavrel-cli and smsc-sim
#   with man pages made from their --help; CPack's Debian package (cpack -G DEB).
# The Windows deliverables ship through the installer in installer/ instead.
if(TAVREL_WINDOWS OR TAVREL_FUZZ OR TAVREL_SANITIZE)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers: what an application includes to drive the engine (TEMIClient, the session
# keeper, the windowed submitter, the delivery items, the errors, the dispatcher a console program
# pumps, the logger) and everything they include in turn. A header not listed here is internal and not
# installed; tests/install checks that the list is closed under #include and that every header in it
# compiles on its own against the installed tree.
set(TAVREL_PUBLIC_HEADERS
  emi/emi_client.h emi/emi_session_keeper.h emi/windowed_submitter.h emi/delivery_items.h emi/emi_error.h
  emi/frame_reader.h emi/submit_fields.h emi/submit_result.h emi/rate_gate.h emi/operations.h
  emi/operation_fields.h emi/delivery_reassembly.h emi/text/concat_reassembler.h emi/text/udh.h emi/bulk_session_keeper.h
  emi/reconnect_backoff.h
  emi/text/dcs.h emi/text/submit_text.h emi/text/originator.h emi/text/text_error.h emi/frame.h emi/request_table.h
  connection/client_socket_connection.h connection/communication_connection.h connection/connect_error.h
  connection/connection.h connection/logger.h
  platform/component.h platform/datetime.h platform/dispatcher.h platform/exceptions.h platform/socket.h
  platform/string_list.h platform/sync.h platform/thread.h platform/tick.h platform/timer.h platform/tls.h)
# The engine's static libraries, in link order.
set(TAVREL_ENGINE_LIBRARIES tavrel_emi tavrel_connection tavrel_platform)

set(TAVREL_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/tavrel)
foreach(header ${TAVREL_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${TAVREL_INCLUDE_SUBDIR}/${dir} COMPONENT dev)
endforeach()

# Inside the tree the sources include from the top folder; an installed user includes from
# include/tavrel (#include "emi/emi_client.h") and compiles as C++20, as the headers need.
target_include_directories(tavrel_platform INTERFACE $<INSTALL_INTERFACE:${TAVREL_INCLUDE_SUBDIR}>)
target_compile_features(tavrel_platform INTERFACE cxx_std_20)
foreach(lib ${TAVREL_ENGINE_LIBRARIES})
  string(REPLACE "tavrel_" "" name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${name})
endforeach()
# Tavrel::Tavrel: the whole engine.
add_library(tavrel INTERFACE)
target_link_libraries(tavrel INTERFACE ${TAVREL_ENGINE_LIBRARIES})
set_target_properties(tavrel PROPERTIES EXPORT_NAME Tavrel)
add_library(Tavrel::Tavrel ALIAS tavrel)

install(TARGETS tavrel ${TAVREL_ENGINE_LIBRARIES} EXPORT TavrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
set(TAVREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrel)
install(EXPORT TavrelTargets NAMESPACE Tavrel:: DESTINATION ${TAVREL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/templates/TavrelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/TavrelConfig.cmake INSTALL_DESTINATION ${TAVREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/TavrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/TavrelConfig.cmake ${CMAKE_BINARY_DIR}/package/TavrelConfigVersion.cmake
        DESTINATION ${TAVREL_CMAKE_DIR} COMPONENT dev)

# pkg-config: the libraries in link order (static: with what they need themselves, OpenSSL and the
# thread library, so that a plain pkg-config --libs links). The prefix is found from the file's own
# place, so a staged or relocated install works as it is.
file(RELATIVE_PATH TAVREL_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(TAVREL_PC_LIBS "")
foreach(lib ${TAVREL_ENGINE_LIBRARIES})
  string(APPEND TAVREL_PC_LIBS " -l${lib}")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/tavrel.pc.in ${CMAKE_BINARY_DIR}/package/tavrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tavrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The programs, with a man page each written from the program's own --help.
set(TAVREL_MAN_PAGES)
foreach(spec "tavrel-cli|a command-line client for EMI/UCP SMS centres"
             "smsc-sim|an SMS centre simulator speaking EMI/UCP on loopback")
  string(REPLACE "|" ";" spec "${spec}")
  list(GET spec 0 prog)
  list(GET spec 1 summary)
  set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${prog}> -DNAME=${prog} "-DSUMMARY=${summary}"
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -P ${CMAKE_SOURCE_DIR}/cmake/help_to_man.cmake
    DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/cmake/help_to_man.cmake VERBATIM)
  list(APPEND TAVREL_MAN_PAGES ${page})
  install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endforeach()
add_custom_target(tavrel_man_pages ALL DEPENDS ${TAVREL_MAN_PAGES})
install(FILES ${TAVREL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES ${CMAKE_SOURCE_DIR}/tools/emi_cli/tavrel-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tavrel-cli COMPONENT programs)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/smsc-sim.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# The Debian package: everything above in one package "tavrel".
set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VENDOR "Tavrel")
set(CPACK_PACKAGE_CONTACT "Tavrel maintainers <tavrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "EMI/UCP client engine, command-line client and SMSC simulator")
set(CPACK_PACKAGE_DESCRIPTION "The Tavrel EMI/UCP engine as a static C++ library with its headers, CMake and\n pkg-config packages, the command-line client tavrel-cli and the SMSC simulator smsc-sim.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The programs' library dependencies, as dpkg-shlibdeps finds them (libssl among them: TLS to the
# SMSC); the static library links against OpenSSL's development files, which an application that
# builds with it needs as well.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl-dev (>= 1.1.1), pkgconf")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
