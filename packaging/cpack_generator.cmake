# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE). The archives
# hold the install tree under their versioned folder, with the README and
# license at its top beside the examples; the .deb holds the install tree
# under /usr with the README and license in its doc folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Unspecified doc)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_COMPONENTS_ALL Unspecified archive)
endif()
