# Read by cpack when it runs: the package takes the version the build wrote
# (cmake/PictorelVersion.cmake), so its name and its programs agree on the
# commit they come from.
file(STRINGS "${CPACK_PICTOREL_VERSION_FILE}" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
