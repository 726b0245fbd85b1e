# Installing the programs, the link handler and the icon, and the Debian package made from
# the same rules: `cmake --install build` or `cd build && cpack -G DEB`.
include(GNUInstallDirs)

set(VANTREL_PROGRAMS)
foreach(program VantrelRecorder vantrel-see vantrel-editor-standin)
  if(TARGET ${program})
    list(APPEND VANTREL_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${VANTREL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop starts the handler by its full path, so that a link works whatever PATH the
# session has. The path is the one the files are installed under, known only at install
# time (cpack installs under /usr, `cmake --install --prefix` anywhere).
set(VANTREL_DESKTOP_IN ${PROJECT_SOURCE_DIR}/VantrelRecorder/main/vantrel-recorder.desktop.in)
install(CODE "
  set(VANTREL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${VANTREL_DESKTOP_IN}\"
                 \"${PROJECT_BINARY_DIR}/install/vantrel-recorder.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/install/vantrel-recorder.desktop\")
")
install(FILES ${PROJECT_SOURCE_DIR}/VantrelRecorder/main/vantrel-recorder.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The same entry as installed under /usr, for the tests that read it.
set(VANTREL_BINDIR /usr/bin)
configure_file(${VANTREL_DESKTOP_IN} ${PROJECT_BINARY_DIR}/vantrel-recorder.desktop @ONLY)

set(CPACK_PACKAGE_NAME vantrel-recorder)
set(CPACK_PACKAGE_VENDOR Vantrel)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Vantrel <recorder@vantrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Recording companion of the Vantrel video editor: the floating recording panel, the vantrel-see picture probe and a stand-in editor")
set(CPACK_GENERATOR DEB)
# Installed with DESTDIR, so the install rules see the real prefix (/usr).
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries the programs link come from dpkg-shlibdeps; what they only load at run
# time (Qt's X11 and SVG plugins, the fonts the panel draws with, the OCR model) is named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, fonts-inter, fonts-material-design-icons-iconfont, fonts-urw-base35, tesseract-ocr-eng")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pulseaudio | pipewire-pulse")
# A new handler is seen by the desktop once its database and icon cache are refreshed;
# dpkg's triggers from desktop-file-utils and the icon theme do that.
include(CPack)
