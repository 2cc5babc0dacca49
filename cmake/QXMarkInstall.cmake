# Install rules, the CMake package (find_package(QX_Mark) -> QX_Mark::QX_Mark),
# the pkg-config file and the release archive.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installing and packaging take the build as it is; building is its own step.
# Otherwise every cpack run (the release tests run it inside ctest) would
# first rebuild the whole tree, cross builds included, under the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QX_MARK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QX_Mark)

install(FILES include/QX_Mark.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The user's README (how to call the library, the command, the examples),
# one per platform. Installs and the .deb keep it with the license in the
# doc folder (component doc); the release archives put both at their top,
# beside the host examples (component archive, which only cpack installs).
# Windows adds README-ja.txt, for teachers: grading a class's file with
# qxmark.exe and the page (UTF-8 with a byte-order mark, so that every
# Windows editor reads it as UTF-8).
set(QX_MARK_READMES ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
# A Windows README: the template filled in, then every line ended by CRLF,
# the lines of a value of several lines too (configure_file alone ends only
# the template's own lines so).
function(qx_mark_windows_readme template out)
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${out} @ONLY)
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${out} ${out} @ONLY NEWLINE_STYLE CRLF)
endfunction()
if(WIN32)
  math(EXPR QX_MARK_PACKAGE_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  configure_file(packaging/README-windows.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  # README-ja.txt as the developers' zip lays the files out; the page,
  # 採点ページ.html, is put at its top by scripts/release.sh.
  set(QX_MARK_JA_EDITION "先生向け、Windows ${QX_MARK_PACKAGE_BITS} ビット版")
  set(QX_MARK_JA_EXE_DIR "bin フォルダー")
  set(QX_MARK_JA_FILES [=[
  採点ページ.html    採点ページ（ブラウザーで開いて採点します。下の説明）
  bin\qxmark.exe     採点するプログラム（下の説明）
  bin\QX_Mark.dll    ほかのプログラムから採点を呼び出すためのライブラリー
  README-ja.txt      この説明
  README.txt         英語の説明（プログラムから QX_Mark.dll を使う方へ）
  そのほか           include、lib、examples はプログラムを作る方のためのものです

  採点するだけなら、採点ページと qxmark.exe だけを入れた
  QX_Mark-@PROJECT_VERSION@-teacher.zip で足ります。]=])
  string(CONFIGURE "${QX_MARK_JA_FILES}" QX_MARK_JA_FILES @ONLY)
  qx_mark_windows_readme(packaging/README-windows-ja.txt.in README-ja.txt)
  list(APPEND QX_MARK_READMES ${CMAKE_CURRENT_BINARY_DIR}/README-ja.txt)
  # The teachers' zip, QX_Mark-<version>-teacher.zip, holds the page, the
  # 32-bit qxmark.exe (every Windows runs it) and these two READMEs side by
  # side; scripts/release.sh makes it from this build's teacher/ folder.
  if(QX_MARK_PACKAGE_BITS EQUAL 32)
    set(QX_MARK_JA_EDITION "先生向け、Windows 版")
    set(QX_MARK_JA_EXE_DIR "このフォルダー")
    set(QX_MARK_JA_FILES [=[
  採点ページ.html    採点ページ（ブラウザーで開いて採点します。下の説明）
  qxmark.exe         採点するプログラム（下の説明）
  README-ja.txt      この説明
  README.txt         英語の説明]=])
    qx_mark_windows_readme(packaging/README-windows-ja.txt.in teacher/README-ja.txt)
    qx_mark_windows_readme(packaging/README-teacher.txt.in teacher/README.txt)
  endif()
else()
  configure_file(packaging/README-linux.txt.in README.txt @ONLY)
endif()
install(FILES ${QX_MARK_READMES} LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(FILES ${QX_MARK_READMES} LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
install(DIRECTORY examples/ DESTINATION examples COMPONENT archive EXCLUDE_FROM_ALL
        PATTERN CMakeLists.txt EXCLUDE PATTERN node_modules EXCLUDE PATTERN .gitignore EXCLUDE)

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

# `cpack` (or the `package` target) makes the versioned release files of
# what this build installs: a .zip for Windows; a .tar.gz and a .deb for
# Linux. packaging/cpack_generator.cmake chooses each one's components.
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
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()
set(CPACK_PACKAGE_NAME QX_Mark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME QX_Mark-${PROJECT_VERSION}-${QX_MARK_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "QX_Mark maintainers")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_generator.cmake)
# Components chosen per file, each file holding all of its components.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The .deb: one package with the library, the header, qxmark and the CMake
# and pkg-config files, under /usr. Debian names take no underscore.
set(CPACK_DEBIAN_PACKAGE_NAME qx-mark)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_PACKAGE_DESCRIPTION "libQX_Mark.so grades one attempt at a skill test (GetScore,
with its C header, CMake package and pkg-config file); qxmark grades one
attempt or a whole CSV file from the command line.")
find_program(QX_MARK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QX_MARK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
