# The Debian package, made by CPack from the install rules (`cpack` in the build folder,
# or `cmake --workflow --preset package`). Its paths are the install prefix's: configure
# with CMAKE_INSTALL_PREFIX=/usr for a package of the distribution's layout (the package
# preset does).
include(GNUInstallDirs)

set(TAVRIN_PACKAGE_MAINTAINER "Tavrin maintainers <packages@tavrin.quarrowhill.com>"
    CACHE STRING "The Debian package's Maintainer field")

# The copyright file: ours, then the licence of each work of others the program carries.
set(package_dir ${PROJECT_SOURCE_DIR}/cmake/package)
set(third_party_licences
  ${PROJECT_SOURCE_DIR}/resources/AutoEQ-LICENSE.txt
  ${PROJECT_SOURCE_DIR}/resources/design/fonts/LICENSE-Inter.txt
  ${PROJECT_SOURCE_DIR}/resources/design/fonts/LICENSE-DejaVu.txt
  ${PROJECT_SOURCE_DIR}/resources/design/symbols/LICENSE-Adwaita.txt)
configure_file(${package_dir}/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
foreach(licence ${third_party_licences})
  file(READ ${licence} text)
  get_filename_component(name ${licence} NAME)
  file(APPEND ${PROJECT_BINARY_DIR}/package/copyright "\n\n==== ${name}\n\n${text}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${third_party_licences})
install(FILES ${PROJECT_BINARY_DIR}/package/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrin)

# Debian's changelog, newest entry first; the package test holds its version to the
# project's.
set(changelog ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz)
execute_process(COMMAND gzip -9 --no-name --stdout ${package_dir}/changelog.Debian
  OUTPUT_FILE ${changelog} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_dir}/changelog.Debian)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrin)

set(TAVRIN_SYSUSERS_ENTRY "${CMAKE_INSTALL_PREFIX}/${TAVRIN_SYSUSERS_DIR}/tavrin.conf")
configure_file(${package_dir}/postinst.in ${PROJECT_BINARY_DIR}/package/postinst @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
  WORLD_EXECUTE)
foreach(script prerm postrm)
  configure_file(${package_dir}/${script} ${PROJECT_BINARY_DIR}/package/${script} COPYONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR Quarrowhill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "equalizer and effects for all audio")
set(CPACK_PACKAGE_DESCRIPTION
  "Tavrin puts an equalizer and a chain of sound effects on all the audio a\n\
computer plays: parametric equalizers, headphone correction, convolution,\n\
crossfeed, dynamics, loudness and a limiter, LV2 plug-ins, room measurement,\n\
recording and analysis. It works with the desktop's PipeWire sound server.\n\
.\n\
A small helper, started by systemd on demand, installs the audio-server\n\
plug-in for members of the tavrin group.")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavrin.quarrowhill.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared libraries do not say: the QML modules and the platform plug-ins Qt
# loads at run time, and what the maintainer scripts call.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, qml6-module-qtquick-dialogs, \
qml6-module-qtquick-window, qml6-module-qtqml, qml6-module-qtqml-models, \
qml6-module-qtqml-workerscript, qml6-module-qt-labs-folderlistmodel, qt6-qpa-plugins, \
passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/package/postinst ${PROJECT_BINARY_DIR}/package/prerm
  ${PROJECT_BINARY_DIR}/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
