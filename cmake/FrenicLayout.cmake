# Where the driver installs, and the version header.
#
# The module is built for one Qt major version (the records carry Qt types), so it installs to a
# directory that names it: a Qt 5 build and a Qt 6 build live side by side.
#
#   <libdir>/frenic/qt6/libFRENIC5000G11S_P11S.so     the module (qt5/ for a Qt 5 build)
#   include/frenic/frenic_driver.h                    the header hosts compile against
#   include/frenic/frenic_driver_version.h            the version and the module's Qt major
#   <libdir>/cmake/FrenicDriver-qt6/                  the CMake package
#   <libdir>/pkgconfig/frenic-driver-qt6.pc           the pkg-config file
#   bin/frenic-poll, bin/frenic-sim                   the tools
#
# <libdir> is lib/<multiarch> (lib/x86_64-linux-gnu) where the machine has a multiarch tuple, so
# the Debian packages and `cmake --install --prefix` give the same layout.
include(GNUInstallDirs)

if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR MATCHES "/${CMAKE_LIBRARY_ARCHITECTURE}$")
  set(frenic_default_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(frenic_default_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
set(FRENIC_INSTALL_LIBDIR ${frenic_default_libdir} CACHE STRING
  "Library directory under the prefix for the module, the CMake package and the pkg-config file")
unset(frenic_default_libdir)

set(FRENIC_INSTALL_MODULEDIR ${FRENIC_INSTALL_LIBDIR}/frenic/qt${FRENIC_QT_MAJOR})
set(FRENIC_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/frenic)
set(FRENIC_INSTALL_CMAKEDIR ${FRENIC_INSTALL_LIBDIR}/cmake/FrenicDriver-qt${FRENIC_QT_MAJOR})
set(FRENIC_PKG_CONFIG_NAME frenic-driver-qt${FRENIC_QT_MAJOR})
set(FRENIC_MODULE_FILE_NAME
  ${CMAKE_SHARED_MODULE_PREFIX}FRENIC5000G11S_P11S${CMAKE_SHARED_MODULE_SUFFIX})

# The installed tools find the installed module from their own directory, wherever the prefix is.
file(RELATIVE_PATH FRENIC_MODULEDIR_FROM_BINDIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${FRENIC_INSTALL_MODULEDIR})

# The version header: the project version is its one source.
configure_file(${CMAKE_CURRENT_LIST_DIR}/frenic_driver_version.h.in
  ${PROJECT_BINARY_DIR}/include/frenic_driver_version.h @ONLY)
add_library(frenic_version INTERFACE)
target_include_directories(frenic_version INTERFACE ${PROJECT_BINARY_DIR}/include)
