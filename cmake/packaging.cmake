# What is installed where, and the packages CPack makes of it.
#
# A plain `cmake --install` puts the program in bin/ and the manual page, as it
# is, in share/man/man6. Each package has its own layout, an install component
# of its own that a plain install leaves out:
#   deb      Debian: the program among the games, the manual page compressed,
#            the copyright file (with the notices of what is linked in) and
#            the changelog in the package's doc folder
#   rpm      Fedora: the program in bin/, the manual page compressed, the
#            licence and the notices in share/licenses/titlomat
#   archive  a .tar.gz (a .zip for Windows) to unpack anywhere: the program,
#            its manual page, a README of its own, the licence and the
#            notices in one folder
# `cpack` in a build tree makes every package of its platform, each from its
# own component (CPackProjectConfig.cmake picks it): .deb, .rpm and .tar.gz
# on Linux, .zip for Windows.

include(GNUInstallDirs)

# The folders an install makes are drwxr-xr-x whatever the umask of whoever
# installs or packages: otherwise a umask of 077 would make /usr/share/doc/titlomat
# unreadable to users, and a package's bytes would depend on it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

install(TARGETS titlomat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES docs/titlomat.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endif()

# The archive is named for the system and processor it is built for:
# titlomat-1.0.0-x86_64-linux, -arm64-macos, -x86_64-freebsd, and
# titlomat-1.0.0-windows-x86_64.
if(WIN32)
  set(archive_name titlomat-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  if(APPLE)
    set(archive_system macos)
  else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}" archive_system)
  endif()
  set(archive_name titlomat-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-${archive_system})
endif()

# The notices of what the toolchain links into the program, beside the
# program's own licence in every package (packaging/notices/, each in
# Debian's copyright format): Zig's libc++ and compiler_rt, with musl,
# glibc's start files or the mingw-w64 runtime; GCC's libstdc++ and libgcc,
# with glibc's start files, or the mingw-w64 runtime and winpthreads. Another
# toolchain's runtime is the system's, and is not shipped.
set(linked_parts "")
if(TITLOMAT_ZIG_TARGET)
  set(linked_parts llvm-runtime zig-compiler-rt)
  if(TITLOMAT_ZIG_TARGET MATCHES "-linux-musl")
    list(APPEND linked_parts musl)
  elseif(TITLOMAT_ZIG_TARGET MATCHES "-linux-gnu")
    list(APPEND linked_parts glibc-start)
  elseif(WIN32)
    list(APPEND linked_parts mingw-w64-runtime)
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TITLOMAT_SANITIZE)
  set(linked_parts gcc-runtime)
  if(WIN32)
    list(APPEND linked_parts mingw-w64-runtime winpthreads)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND linked_parts glibc-start)
  endif()
endif()
set(packaged_dir ${CMAKE_BINARY_DIR}/packaged)
file(READ packaging/copyright copyright_text)
set(notices_text "The notices of what is linked into titlomat beside its own code, in Debian's copyright format.\n")
foreach(part IN LISTS linked_parts)
  file(READ packaging/notices/${part} part_text)
  string(APPEND copyright_text "\n${part_text}")
  string(APPEND notices_text "\n${part_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/notices/${part})
endforeach()
# The Debian package's copyright file: the program's, then the linked parts'.
file(WRITE ${packaged_dir}/copyright "${copyright_text}")
file(WRITE ${packaged_dir}/NOTICES "${notices_text}")

# The archive's own README: what is in it and how to run it, with no link to
# the source tree's files.
if(WIN32)
  set(archive_readme packaging/README-archive-windows.md.in)
  set(TITLOMAT_ARCHIVE_SYSTEMS "It is built for 64-bit Windows on ${CMAKE_SYSTEM_PROCESSOR}.")
elseif(TITLOMAT_ZIG_TARGET MATCHES "-linux-musl")
  set(archive_readme packaging/README-archive.md.in)
  set(TITLOMAT_ARCHIVE_SYSTEMS "The program is static: it needs no library, and runs on any Linux on \
${CMAKE_SYSTEM_PROCESSOR}, whichever distribution and C library (glibc, musl) it has.")
  set(TITLOMAT_ARCHIVE_ENCODINGS "A character beyond ASCII is one key in UTF-8, the one multibyte encoding of the \
C library linked into the program (musl): in a terminal set to EUC-JP, Shift_JIS or GBK, a character's later \
bytes are left for the shell. The Debian and RPM packages read keys in the encoding the locale names.")
else()
  set(archive_readme packaging/README-archive.md.in)
  set(TITLOMAT_ARCHIVE_SYSTEMS "It was built for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}.")
endif()
if(NOT DEFINED TITLOMAT_ARCHIVE_ENCODINGS)
  set(TITLOMAT_ARCHIVE_ENCODINGS "A character beyond ASCII is one key in the encoding the locale names (UTF-8, \
EUC-JP, Shift_JIS, GBK and the like).")
endif()
configure_file(${archive_readme} ${packaged_dir}/README.md @ONLY)

install(TARGETS titlomat RUNTIME DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
install(FILES ${packaged_dir}/README.md LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
if(linked_parts)
  install(FILES ${packaged_dir}/NOTICES DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
endif()
if(NOT WIN32)
  install(FILES docs/titlomat.6 DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
endif()

if(NOT WIN32)
  # The compressed manual page and changelog of the packages. -n leaves the
  # name and time out of the header, so they are the same every build.
  find_program(TITLOMAT_GZIP gzip REQUIRED)
  foreach(source_and_name docs/titlomat.6:titlomat.6 CHANGELOG:changelog)
    string(REPLACE ":" ";" source_and_name ${source_and_name})
    list(GET source_and_name 0 source)
    list(GET source_and_name 1 name)
    add_custom_command(OUTPUT ${packaged_dir}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packaged_dir}
      COMMAND ${TITLOMAT_GZIP} -9n < ${CMAKE_SOURCE_DIR}/${source} > ${packaged_dir}/${name}.gz
      DEPENDS ${source}
      VERBATIM)
  endforeach()
  add_custom_target(titlomat_packaged_docs ALL DEPENDS ${packaged_dir}/titlomat.6.gz ${packaged_dir}/changelog.gz)

  install(TARGETS titlomat RUNTIME DESTINATION games COMPONENT deb EXCLUDE_FROM_ALL)
  # Stripped the way Debian strips programs: symbols, and the compiler's notes too.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/games/titlomat\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${packaged_dir}/titlomat.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT deb EXCLUDE_FROM_ALL)
  if(TITLOMAT_ZIG_TARGET MATCHES "-linux-gnu")
    # What lintian cannot tell of a program that clang built (the file says why).
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME titlomat COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${packaged_dir}/copyright ${packaged_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT deb EXCLUDE_FROM_ALL)

  # Fedora keeps games in bin/ with every other program.
  install(TARGETS titlomat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES ${packaged_dir}/titlomat.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/titlomat COMPONENT rpm EXCLUDE_FROM_ALL)
  if(linked_parts)
    install(FILES ${packaged_dir}/NOTICES DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/titlomat COMPONENT rpm
      EXCLUDE_FROM_ALL)
  endif()
endif()

set(CPACK_PACKAGE_NAME titlomat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The titlomat developers")
set(CPACK_PACKAGE_CONTACT "The titlomat developers <titlomat@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "invents a name for a demo group")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "titlomat prints an introduction on the terminal, waits for a key, calculates\n"
  "for seven seconds, beeps and shows one of 144 demo group names, drawn by a\n"
  "generator seeded from the time of day.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_NAME ${archive_name})
# The changelog, read by cpack (cmake/changelog.cmake): its newest entry must
# be for this version, and its time is the time of every file.
set(CPACK_TITLOMAT_CHANGELOG ${CMAKE_SOURCE_DIR}/CHANGELOG)
set(CPACK_TITLOMAT_BINARY_DIR ${CMAKE_BINARY_DIR})
# Every file and folder staged for a package gets the changelog's time: the
# .zip takes its times from the files (the .deb, the .rpm and the .tar.gz
# are given SOURCE_DATE_EPOCH as well).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-times.cmake)
# CPack's own archives keep the order files are found in and the builder as
# owner: each is made again, sorted and owned by root.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-archive.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # macOS and the BSDs: the archive; their packages are their ports' business.
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB RPM TGZ)

  # dpkg's name of the architecture built for, where a toolchain file says it
  # (cmake/zig.cmake, cmake/linux-cross.cmake); for another processor than
  # this machine's, dpkg-shlibdeps finds the program's libraries among the
  # target's that the toolchain file names.
  if(TITLOMAT_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TITLOMAT_DEBIAN_ARCHITECTURE})
  endif()
  if(TITLOMAT_DEBIAN_LIBRARIES)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TITLOMAT_DEBIAN_LIBRARIES})
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Control files with the modes dpkg-deb would give them, whatever the umask.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Dependencies from the shared libraries the program really links.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_SUMMARY "Invents a name for a demo group")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_GROUP "Amusements/Games")
  # Written by cpack, from the changelog (CPackProjectConfig.cmake).
  set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_BINARY_DIR}/rpm-changelog)
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/titlomat/LICENSE")
  if(linked_parts)
    list(APPEND CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/titlomat/NOTICES")
  endif()
  # The package owns only its own folder: the others are the system's.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man6 /usr/share/licenses)
  # Nothing of the machine or the hour in the package: the changelog's time for
  # the build time and every file, no host name; and the files as they were
  # installed, not stripped or compressed again by rpmbuild with this host's
  # tools (the program is the .deb's, byte for byte).
  string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
    "%define __os_install_post %{nil}\n"
    "%define _buildhost localhost\n"
    "%define use_source_date_epoch_as_buildtime 1\n"
    "%define clamp_mtime_to_source_date_epoch 1\n"
    "%define _build_id_links none\n"
    "%define packager ${CPACK_PACKAGE_CONTACT}")
endif()
include(CPack)
