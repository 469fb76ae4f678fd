# What an integrator gets: the install rules (layout in FrenicLayout.cmake), the CMake package
# FrenicDriver, the pkg-config file frenic-driver-qt<major>, and the Debian packages made by CPack
# (`make package`, or `cmake --build build --target package`):
#
#   frenic-driver-qt6       runtime   the module
#   frenic-driver-qt6-dev   dev       the headers, the CMake package, the pkg-config file
#   frenic-tools-qt6        tools     frenic-poll and frenic-sim (installed by tools/*/CMakeLists.txt),
#                                     their man pages and bash completions, the service
#   frenic-driver-qt6-dbgsym, frenic-tools-qt6-dbgsym (.ddeb)
#                                     the debugging information of the module and the programs,
#                                     which the two above carry stripped
#
# (qt5 in the names for a Qt 5 build). The runtime packages of the two majors live side by side;
# the -dev and tools packages of one exclude those of the other (same headers, same programs).
# Each has its copyright file and changelog in /usr/share/doc/<package>/ (FrenicPapers.cmake).
include(CMakePackageConfigHelpers)

install(TARGETS FRENIC5000G11S_P11S
  LIBRARY DESTINATION ${FRENIC_INSTALL_MODULEDIR} COMPONENT runtime)
install(FILES include/frenic_driver.h ${PROJECT_BINARY_DIR}/include/frenic_driver_version.h
  DESTINATION ${FRENIC_INSTALL_INCLUDEDIR} COMPONENT dev)

# The CMake package: find_package(FrenicDriver CONFIG REQUIRED).
if(FRENIC_QT5)
  set(FRENIC_QT_MIN_VERSION 5.15)
else()
  set(FRENIC_QT_MIN_VERSION 6.2)
endif()
set(frenic_package_dir ${PROJECT_BINARY_DIR}/package)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/FrenicDriverConfig.cmake.in
  ${frenic_package_dir}/FrenicDriverConfig.cmake
  INSTALL_DESTINATION ${FRENIC_INSTALL_CMAKEDIR}
  PATH_VARS FRENIC_INSTALL_INCLUDEDIR FRENIC_INSTALL_MODULEDIR)
write_basic_package_version_file(${frenic_package_dir}/FrenicDriverVersionRange.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/FrenicDriverConfigVersion.cmake.in
  ${frenic_package_dir}/FrenicDriverConfigVersion.cmake @ONLY)
install(FILES
  ${frenic_package_dir}/FrenicDriverConfig.cmake
  ${frenic_package_dir}/FrenicDriverConfigVersion.cmake
  ${frenic_package_dir}/FrenicDriverVersionRange.cmake
  DESTINATION ${FRENIC_INSTALL_CMAKEDIR} COMPONENT dev)

# The pkg-config file; its prefix is found from the file's own place, so an unpacked or moved
# tree works as well as the installed one.
file(RELATIVE_PATH FRENIC_PC_PREFIX_FROM_PCFILEDIR
  /root/${FRENIC_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" FRENIC_PC_PREFIX_FROM_PCFILEDIR "${FRENIC_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/frenic-driver.pc.in
  ${frenic_package_dir}/${FRENIC_PKG_CONFIG_NAME}.pc @ONLY)
install(FILES ${frenic_package_dir}/${FRENIC_PKG_CONFIG_NAME}.pc
  DESTINATION ${FRENIC_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
unset(frenic_package_dir)

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# The Debian packages.
# Their Maintainer, the changelog's signer and the copyright's Upstream-Contact: the project's
# list by default; a distribution or a plant that builds its own packages names itself.
set(frenic_default_contact "FRENIC driver maintainers <maintainers@frenic-driver.org>")
set(FRENIC_PACKAGE_CONTACT ${frenic_default_contact} CACHE STRING
  "Maintainer field of the Debian packages: NAME <ADDRESS>")
# A build folder made before keeps the placeholder that was the default then.
if(FRENIC_PACKAGE_CONTACT STREQUAL "FRENIC driver maintainers <frenic-driver@localhost>")
  set_property(CACHE FRENIC_PACKAGE_CONTACT PROPERTY VALUE ${frenic_default_contact})
endif()
unset(frenic_default_contact)
# Debian takes a name and an address at a host with a domain; localhost, a bare host name and
# the names set aside for examples and tests are refused there (lintian's bogus-mail-host).
if(NOT FRENIC_PACKAGE_CONTACT MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@([A-Za-z0-9-]+\\.)+([A-Za-z]+)>$"
   OR FRENIC_PACKAGE_CONTACT MATCHES "@(localhost|[^>]*\\.(localdomain|local|invalid|test|example|localhost))>$")
  message(FATAL_ERROR "FRENIC_PACKAGE_CONTACT \"${FRENIC_PACKAGE_CONTACT}\" is not NAME <ADDRESS>"
    " with an address at a real domain")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME frenic-driver)
set(CPACK_PACKAGE_VENDOR "FRENIC driver maintainers")
set(CPACK_PACKAGE_CONTACT ${FRENIC_PACKAGE_CONTACT})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description is its own (first line the synopsis); no common summary is set,
# since CPack would put it before each of them.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Library dependencies (libc6, libstdc++6, libqt6core6, libqt6serialport6) as dpkg-shlibdeps
# reads them from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module and the programs stripped; their debugging information, by build id, in a package
# of its own beside each (frenic-tools-qt6-dbgsym_..._amd64.ddeb: /usr/lib/debug/.build-id/),
# as Debian's own builds do. It needs a build with -g (RelWithDebInfo, the default, or Debug).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# What CPack leaves wrong in them (their md5sums, their doc folder) put right once they are made.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/FrenicDebugPackages.cmake)
set(CPACK_FRENIC_DEBUG_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/debug-package.sh)
if(NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  message(STATUS "frenic: a ${CMAKE_BUILD_TYPE} build has no debugging information: its -dbgsym "
    "packages hold the symbol tables alone")
endif()

set(frenic_qt ${FRENIC_QT_MAJOR})
set(frenic_full_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(FRENIC_QT5)
  set(frenic_other_qt 6)
  set(frenic_qt_dev qtbase5-dev)
else()
  set(frenic_other_qt 5)
  set(frenic_qt_dev qt6-base-dev)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME frenic-driver-qt${frenic_qt})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "FRENIC5000G11S / FRENIC5000P11S inverter driver module (Qt ${frenic_qt})
The loadable module libFRENIC5000G11S_P11S.so that host runtimes built with
Qt ${frenic_qt} load, in /usr/${FRENIC_INSTALL_MODULEDIR}.
It builds the inverters' request frames, judges replies with retries and
status codes, and keeps a local image of the inverter's values.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME frenic-driver-qt${frenic_qt}-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "frenic-driver-qt${frenic_qt} (= ${frenic_full_version}), ${frenic_qt_dev} (>= ${FRENIC_QT_MIN_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_CONFLICTS frenic-driver-qt${frenic_other_qt}-dev)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "FRENIC5000G11S / FRENIC5000P11S inverter driver: development files (Qt ${frenic_qt})
The header a host compiles against (records and entry points), the version
header, the CMake package FrenicDriver and the pkg-config file
frenic-driver-qt${frenic_qt}, for hosts built with Qt ${frenic_qt} that load the driver module.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME frenic-tools-qt${frenic_qt})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# The postinst makes the service's user with systemd-sysusers, which systemd brings or, on a
# machine without it, one of the packages that provide it alone (as debhelper's sysusers
# support depends).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "frenic-driver-qt${frenic_qt} (= ${frenic_full_version}), systemd | systemd-standalone-sysusers | systemd-sysusers")
# frenic-poll opens libmosquitto and libsystemd with dlopen where they are first needed, so the
# shared-library dependencies do not see them: their packages, by Debian's naming of a library
# package after its shared-object name (libmosquitto.so.1: libmosquitto1).
foreach(frenic_soname IN LISTS FRENIC_HOST_OPENED_LIBRARIES)
  if(NOT frenic_soname MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
    message(FATAL_ERROR "${frenic_soname}: not a shared-object name of the form libNAME.so.N")
  endif()
  set(frenic_library_name ${CMAKE_MATCH_1})
  set(frenic_library_version ${CMAKE_MATCH_2})
  if(frenic_library_name MATCHES "[0-9]$")
    string(APPEND frenic_library_name "-")  # libfoo2.so.3: libfoo2-3
  endif()
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    ", lib${frenic_library_name}${frenic_library_version}")
endforeach()
unset(frenic_soname)
unset(frenic_library_name)
unset(frenic_library_version)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONFLICTS frenic-tools-qt${frenic_other_qt})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "FRENIC5000G11S / FRENIC5000P11S reference host and inverter simulator (Qt ${frenic_qt})
frenic-poll polls inverters on a serial port through the installed driver
module; frenic-sim is an inverter simulator on a pseudo-terminal or a serial
device.")

# The copyright files, the changelog, the man pages and the completions.
include(${CMAKE_CURRENT_LIST_DIR}/FrenicPapers.cmake)

# The service: the unit template, its user, and the postinst that makes the user.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/frenic-poll@.service
        DESTINATION lib/systemd/system COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/frenic.sysusers
        DESTINATION lib/sysusers.d RENAME frenic.conf COMPONENT tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/systemd/postinst)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)

unset(frenic_qt)
unset(frenic_other_qt)
unset(frenic_qt_dev)
unset(frenic_full_version)
include(CPack)
