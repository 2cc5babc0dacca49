# Install rules, the CMake package (find_package(QX_Mark) -> QX_Mark::QX_Mark),
# the pkg-config file and the release archive.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QX_MARK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QX_Mark)

install(FILES include/QX_Mark.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  # The DLL, the two import libraries made by dlltool and the .def. ld's own
  # import library is not shipped (it names the undecorated cdecl symbol), so
  # the package's imported target is written out here rather than exported.
  install(TARGETS QX_Mark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QX_MARK_MINGW_IMPLIB} ${QX_MARK_MSVC_IMPLIB}
                ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  configure_file(cmake/QX_MarkWindowsTargets.cmake.in QX_MarkTargets.cmake @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QX_MarkTargets.cmake DESTINATION ${QX_MARK_CMAKE_DIR})
else()
  install(TARGETS QX_Mark EXPORT QX_MarkTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT QX_MarkTargets NAMESPACE QX_Mark:: DESTINATION ${QX_MARK_CMAKE_DIR})
endif()
if(TARGET qxmark)
  install(TARGETS qxmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_package_config_file(cmake/QX_MarkConfig.cmake.in QX_MarkConfig.cmake
  INSTALL_DESTINATION ${QX_MARK_CMAKE_DIR})
write_basic_package_version_file(QX_MarkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QX_MarkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QX_MarkConfigVersion.cmake
        DESTINATION ${QX_MARK_CMAKE_DIR})

configure_file(cmake/QX_Mark.pc.in QX_Mark.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QX_Mark.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `cpack` (or the `package` target) makes the versioned release archive of
# whatever this build installs: a .tar.gz for Linux, a .zip for Windows.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QX_MARK_PACKAGE_SYSTEM win32)
  else()
    set(QX_MARK_PACKAGE_SYSTEM win64)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" QX_MARK_PACKAGE_SYSTEM)
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME QX_Mark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME QX_Mark-${PROJECT_VERSION}-${QX_MARK_PACKAGE_SYSTEM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
