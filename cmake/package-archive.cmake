# Run by cpack once it has made a package: an archive is made again from the
# same staged folder, its members in name order, owned by root, with the
# changelog's time and normalised modes, so that it comes out the same byte
# for byte whoever builds it, wherever and whenever.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  return()
endif()
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  if(CPACK_GENERATOR STREQUAL "TGZ")
    execute_process(
      COMMAND tar --create --format=gnu --sort=name --owner=root:0 --group=root:0
        "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --mode=u=rwX,go=rX --directory "${top}" "${folder}"
      COMMAND gzip -9n
      OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    # zip records local time: in UTC it is the same everywhere. -X leaves out
    # the owners and the extra times.
    execute_process(COMMAND find "${folder}" -type f WORKING_DIRECTORY "${top}"
      OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" members "${members}")
    list(SORT members)
    execute_process(COMMAND chmod -R u=rwX,go=rX "${folder}" WORKING_DIRECTORY "${top}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -9 -q "${package}" ${members}
      WORKING_DIRECTORY "${top}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
