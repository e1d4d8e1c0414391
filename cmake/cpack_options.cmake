# Read by cpack once for each generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  # CPack puts the project's summary before every component's description;
  # each package's description begins with a summary of its own.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # The archive is the tool alone, under the name it always had: a plug-in
  # unpacked by hand would wait for a loaders cache and a MIME database that
  # only its DEB's triggers bring up to date.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_ARCHIVE_UNSPECIFIED_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
