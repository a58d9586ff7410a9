# Installing: `cmake --install build --prefix P` lays out a complete product
# that works from any prefix (the programs find lib/huemason beside their
# bin folder), with the desktop's files; `cpack -G DEB` packs the same tree.
include(GNUInstallDirs)

set(HM_PLUGIN_INSTALL_DIR lib/huemason)
set(HM_DESKTOP_ID org.huemason.Tintor)

foreach(t huemason tintor huemason-setup)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(t opalkit djpeg cjpeg exefmt capture metadraw wpgdraw)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${HM_PLUGIN_INSTALL_DIR})
  endif()
endforeach()

# The viewer's help pages (it looks in <prefix>/share/huemason/help).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/huemason/help)

set(HM_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/resources/desktop)
install(FILES ${HM_DESKTOP_DIR}/${HM_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The metainfo names the release: the version comes from project().
configure_file(${HM_DESKTOP_DIR}/${HM_DESKTOP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/generated/${HM_DESKTOP_ID}.metainfo.xml
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/${HM_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${HM_DESKTOP_DIR}/huemason-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME huemason.xml)
install(FILES ${HM_DESKTOP_DIR}/huemason.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${HM_DESKTOP_DIR}/${HM_DESKTOP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${HM_DESKTOP_DIR}/huemason.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME huemason)
foreach(page huemason tintor huemason-setup)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/generated/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Debian package: its dependencies come from dpkg-shlibdeps' scan of the
# programs and plugins.
set(CPACK_PACKAGE_NAME huemason)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Huemason maintainers <huemason@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphics file converter and viewer for old and odd image formats")
set(CPACK_PACKAGE_DESCRIPTION "Huemason opens, views, recolors and converts images in some thirty old raster
and vector formats (PCX, Targa, Sun raster, SGI, IFF, MacPaint, WPG, CLP, CEG
and more): one at a time in a window (tintor) or by the thousand from a
script (huemason). It also makes thumbnails of these files for file managers.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# exefmt.so links the add-on library beside it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/plugins)
# The viewer needs a Qt platform plugin to show its windows. libtiff is opened
# when a TIFF file is first met, not linked, so the scan does not see it: its
# package is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
find_program(HM_DPKG_QUERY dpkg-query)
if(HM_DPKG_QUERY AND HM_TIFF_REAL)
  execute_process(COMMAND ${HM_DPKG_QUERY} -S ${HM_TIFF_REAL} OUTPUT_VARIABLE HM_TIFF_OWNER ERROR_QUIET)
  string(REGEX MATCH "^[a-z0-9.+-]+" HM_TIFF_PACKAGE "${HM_TIFF_OWNER}")
  if(HM_TIFF_PACKAGE)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${HM_TIFF_PACKAGE}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)

if(HM_TESTS)
  # The product installed to a temporary prefix, checked as the desktop sees
  # it; and the Debian package (about 3 s each).
  add_test(NAME installed_product COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-install ${CMAKE_BINARY_DIR})
  add_test(NAME debian_package COMMAND bash -c "d=$(mktemp -d) && trap 'rm -rf $d' EXIT && bash '${CMAKE_SOURCE_DIR}/scripts/make-deb' '${CMAKE_BINARY_DIR}' $d")
  set_tests_properties(installed_product debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# The installed-product test of the setup program runs the programs and
# plugins of this build.
if(TARGET hm_setup_gui_tests)
  foreach(t tintor opalkit djpeg cjpeg exefmt capture metadraw wpgdraw)
    if(TARGET ${t})
      add_dependencies(hm_setup_gui_tests ${t})
    endif()
  endforeach()
endif()
