# Run by cpack once it has made a package: an archive is made again from the
# same staged folder, its members in name order, owned by root, with the
# changelog's time and normalised modes, so that it comes out the same byte
# for byte whoever builds it, wherever, whenever and under whatever umask;
# the .deb's members get the mode dpkg-deb gives them.
if(CPACK_GENERATOR STREQUAL "DEB")
  # CPack writes the .deb's members (debian-binary, control.tar.gz,
  # data.tar.gz) as files first and gives each, in its ar header, the mode the
  # umask gave that file. dpkg-deb gives every member 100644: each header's
  # mode field is set to that. An ar header is 60 bytes of text: the mode is
  # 8 bytes at 40, the size 10 bytes at 48; a member is padded to an even
  # length.
  set(mode_field "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode")
  file(WRITE "${mode_field}" "100644  ")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(READ "${package}" magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
      message(FATAL_ERROR "${package} is no ar archive")
    endif()
    file(SIZE "${package}" size)
    set(offset 8)
    while(offset LESS size)
      file(READ "${package}" header OFFSET ${offset} LIMIT 60)
      string(SUBSTRING "${header}" 48 10 member_size)
      string(STRIP "${member_size}" member_size)
      if(NOT member_size MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
      endif()
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND dd "if=${mode_field}" "of=${package}" bs=1 seek=${mode_offset} conv=notrunc status=none
        COMMAND_ERROR_IS_FATAL ANY)
      math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
  endforeach()
  return()
endif()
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
