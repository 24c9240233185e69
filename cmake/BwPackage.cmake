# The Debian package: everything `cmake --install` puts under the prefix (the program, the daemon,
# bwclip, icons, desktop file, AppStream metadata), the manual pages and the daemon's systemd user
# units, made by CPack's DEB generator. scripts/check-package.sh builds it from build/release:
#   cmake -S . -B build/release -DCMAKE_INSTALL_PREFIX=/usr && cpack --config build/release/CPackConfig.cmake
include(GNUInstallDirs)
set(BW_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(BW_PACKAGE_NAME brindlewharf-clipboard)

# Manual pages take the project's version and go in compressed, reproducibly (no name or time
# stamp in the gzip header).
find_program(BW_GZIP gzip REQUIRED)
set(bw_manpages)
foreach(page bwclip brindlewharfd Clipboard)
  set(man ${CMAKE_BINARY_DIR}/packaging/man/${page}.1)
  configure_file(${BW_PACKAGING_DIR}/man/${page}.1.in ${man} @ONLY)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${BW_GZIP} -9nc ${man} > ${man}.gz
    DEPENDS ${man} VERBATIM)
  list(APPEND bw_manpages ${man}.gz)
endforeach()
add_custom_target(bw_manpages ALL DEPENDS ${bw_manpages})
install(FILES ${bw_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The daemon's user units, enabled for every user by the package itself (the links in the .wants
# folders, as Debian ships dbus.socket): the socket from login on, the service with the graphical
# session. A user turns them off with `systemctl --user mask`.
if(TARGET brindlewharfd)
  set(units ${CMAKE_BINARY_DIR}/packaging/systemd)
  configure_file(${BW_PACKAGING_DIR}/systemd/brindlewharfd.service.in
                 ${units}/brindlewharfd.service @ONLY)
  configure_file(${BW_PACKAGING_DIR}/systemd/brindlewharfd.socket
                 ${units}/brindlewharfd.socket COPYONLY)
  file(MAKE_DIRECTORY ${units}/sockets.target.wants ${units}/graphical-session.target.wants)
  file(CREATE_LINK ../brindlewharfd.socket ${units}/sockets.target.wants/brindlewharfd.socket
       SYMBOLIC)
  file(CREATE_LINK ../brindlewharfd.service
       ${units}/graphical-session.target.wants/brindlewharfd.service SYMBOLIC)
  # systemd reads user units from lib/systemd/user under /usr and /usr/local alike.
  install(DIRECTORY ${units}/ DESTINATION lib/systemd/user)
endif()

set(doc ${CMAKE_INSTALL_DATADIR}/doc/${BW_PACKAGE_NAME})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${BW_GZIP} -9nc ${BW_PACKAGING_DIR}/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${BW_PACKAGING_DIR}/changelog VERBATIM)
add_custom_target(bw_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${BW_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${doc})
install(FILES ${BW_PACKAGING_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${BW_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Brindlewharf)
set(CPACK_PACKAGE_CONTACT "Brindlewharf packaging <packages@brindlewharf.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard history window and daemon")
# CPack puts the summary first and indents the text; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Clipboard keeps what you copy on an X11 desktop (text, pictures and file
lists) and shows it in a small window: search it, filter it by kind, copy
entries back, pin, unpin and remove them, and clear the history.
Ctrl+Shift+V summons the window from anywhere.

The daemon brindlewharfd records copies from login on, also while the
window is closed; it starts with the graphical session and on demand
through its systemd user socket. bwclip reaches the same history from
scripts and launchers.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The daemon's picture decoder opens gdk-pixbuf (with the WebP loader beside its own), and the window's updater opens libcurl,
# libarchive and libsodium when it checks for or installs an update (dlopen, all of them), which
# the library scan cannot see. libcurl 7.85 is the first to restrict requests to https by name.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgdk-pixbuf-2.0-0, webp-pixbuf-loader, libcurl4 (>= 7.85.0), libarchive13, libsodium23")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
# Users logged in while the package is installed or removed get the units started or stopped.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${BW_PACKAGING_DIR}/debian/postinst
    ${BW_PACKAGING_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
