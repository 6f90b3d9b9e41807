# Run by cpack once the files of a package are staged: every file and folder
# takes the time of SOURCE_DATE_EPOCH, so the package records no build time,
# and the modes an install under any umask would give (folders and programs
# rwxr-xr-x, other files rw-r--r--), so that it records no umask either.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
    COMMAND_ERROR_IS_FATAL ANY)
endif()
