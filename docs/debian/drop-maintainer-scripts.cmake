# Run by cpack after it made the package (CPACK_POST_BUILD_SCRIPTS). CPack
# gives a package with a shared object under /usr/lib a postinst and a
# postrm that run ldconfig; ours are private (the plug-in is loaded by its
# path, the platform library found through RUNPATH), so ldconfig has
# nothing to do and the package ships no maintainer scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
