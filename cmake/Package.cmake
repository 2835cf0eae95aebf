# The Debian package: what the install rules lay out (bin/, shlib/, the manual pages),
# below DBADM_PACKAGE_PREFIX. The run-time libraries it needs (expat, nettle and the C++
# runtime) are found by dpkg-shlibdeps; the EnterpriseDB client is not one of them, as
# dbadm loads it at run time from the client installation the document names.
#   cpack --config <build>/CPackConfig.cmake   writes <build>/package/dbadm_<version>_<arch>.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dbadm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DBADM_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "database installation back end for the EnterpriseDB driver")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "dbadm is the database-installation back end of an ERP application server\n"
  "for its EnterpriseDB (Postgres Advanced Server) driver. An installer front\n"
  "end runs it to get an installation document, then once per step to check\n"
  "the connection, validate the input, and create or remove the database with\n"
  "its accounts, roles, schema and grants. orvcrypt encrypts passwords for the\n"
  "document; dbadm-mkorv creates an installation root.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${DBADM_PACKAGE_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
