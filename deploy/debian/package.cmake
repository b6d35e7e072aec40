# The Debian packages, made by CPack from the release build:
#   cmake --preset release && cmake --build --preset release --target package
# gives, in build/release:
#   vostrel_<version>_amd64.deb          the server, vostrel-sc, vostrel-log, the systemd
#                                         unit, the logrotate rule and the machine's set-up
#   vostrel-applets_<version>_amd64.deb  the manager and installer windows, which need FLTK,
#                                         X and fonts that a server host does without
# The maintainer scripts (postinst, prerm, postrm) beside this file lay out
# the machine under /var/lib/vostrel and run it as the system user vostrel.

set(deb_dir ${PROJECT_SOURCE_DIR}/deploy/debian)
set(deb_build ${CMAKE_BINARY_DIR}/deb)

# Debian's places; CPack puts the relative ones under /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(lib_dir lib/vostrel)
set(share_dir share/vostrel)
set(unit_dir /lib/systemd/system)

# Made at build time: the demo pictures (drawn as ./run.sh draws them),
# and the changelog and manual pages compressed as Debian wants them
# (gzip -9n: no name or time stamp inside, so each build gives the same bytes).
find_program(PYTHON3_PROGRAM python3 REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(demo_images ${deb_build}/demo-images)
add_custom_command(
  OUTPUT ${deb_build}/demo-images.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${demo_images}
  COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/scripts/make-demo-images.py ${demo_images}
  COMMAND ${CMAKE_COMMAND} -E touch ${deb_build}/demo-images.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-demo-images.py
  COMMENT "Drawing the demo pictures for the package")
set(compressed ${deb_build}/demo-images.stamp)
foreach(page vostrel-sc vostrel-log vostrelmon vostrelsetup)
  add_custom_command(
    OUTPUT ${deb_build}/${page}.1.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${deb_dir}/man/${page}.1 > ${deb_build}/${page}.1.gz
    DEPENDS ${deb_dir}/man/${page}.1)
  list(APPEND compressed ${deb_build}/${page}.1.gz)
endforeach()
add_custom_command(
  OUTPUT ${deb_build}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${deb_dir}/changelog > ${deb_build}/changelog.gz
  DEPENDS ${deb_dir}/changelog)
list(APPEND compressed ${deb_build}/changelog.gz)
add_custom_target(debian_files ALL DEPENDS ${compressed})

# vostrel
install(TARGETS vostrel-sc vostrel-log RUNTIME DESTINATION bin COMPONENT server)
# The machine's C:\WINDOWS\system\vostreld.exe is a link to it.
install(TARGETS vostreld RUNTIME DESTINATION ${lib_dir} COMPONENT server)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/demo-machine.sh DESTINATION ${lib_dir} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/installer/service.def DESTINATION ${share_dir} COMPONENT server)
install(DIRECTORY ${demo_images}/ DESTINATION ${share_dir}/demo-images COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/vostrel.service DESTINATION ${unit_dir}
        COMPONENT server)
install(FILES ${deb_dir}/vostrel.logrotate DESTINATION /etc/logrotate.d RENAME vostrel
        COMPONENT server)
install(FILES ${deb_build}/vostrel-sc.1.gz ${deb_build}/vostrel-log.1.gz
        DESTINATION share/man/man1 COMPONENT server)
install(FILES ${deb_dir}/copyright ${deb_build}/changelog.gz ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION share/doc/vostrel COMPONENT server)

# vostrel-applets
install(TARGETS vostrelmon vostrelsetup RUNTIME DESTINATION bin COMPONENT applets)
install(FILES ${deb_build}/vostrelmon.1.gz ${deb_build}/vostrelsetup.1.gz
        DESTINATION share/man/man1 COMPONENT applets)
install(FILES ${deb_dir}/copyright ${deb_build}/changelog.gz
        DESTINATION share/doc/vostrel-applets COMPONENT applets)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_VENDOR "The Vostrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server applets)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Vostrel developers <vostrel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME vostrel)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "vostrel-applets")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "small single-host web server with a personal journal
Vostrel serves the files of one document root over HTTP and a journal of up
to nine pages that its owner edits in the browser. It runs as the service
vostrelserver of an emulated Windows machine under /var/lib/vostrel, started
at boot by the systemd unit vostrel.service as the system user vostrel.
.
This package holds the server, the service control command vostrel-sc and
the log reader vostrel-log.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${deb_dir}/postinst ${deb_dir}/prerm ${deb_dir}/postrm ${deb_dir}/conffiles)

set(CPACK_DEBIAN_APPLETS_PACKAGE_NAME vostrel-applets)
set(CPACK_DEBIAN_APPLETS_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_APPLETS_PACKAGE_DEPENDS "vostrel (= ${PROJECT_VERSION}), fonts-liberation")
set(CPACK_DEBIAN_APPLETS_DESCRIPTION
    "manager and installer windows of the Vostrel web server
vostrelmon starts, restarts and stops the Vostrel web server's service and
shows its traffic counters; vostrelsetup registers and removes the service.
Both are small windows for an X display.")

include(CPack)
