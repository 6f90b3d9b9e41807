# The newest entry of the changelog (CHANGELOG, in Debian's format: the one
# file of the changes, which the packages install), read where packages are
# made: cpack reads it through CPackProjectConfig.cmake, and scripts/release
# before it builds. The entry must be for the version packaged, and its date
# is the date of every file in the packages. A build does not read it, so a
# changelog not yet written for a new version stops no one's build.
#   titlomat_changelog(CHANGELOG VERSION EPOCH_VARIABLE [RPM_CHANGELOG_FILE])
# Sets EPOCH_VARIABLE to the entry's date in seconds since 1970 and writes
# the entry in RPM's words to RPM_CHANGELOG_FILE; stops with an error for an
# entry of another version or without a date.
include(${CMAKE_CURRENT_LIST_DIR}/changelog-date.cmake)

function(titlomat_changelog changelog version epoch_variable)
  file(STRINGS "${changelog}" head LIMIT_COUNT 1)
  string(REPLACE "." "\\." version_pattern "${version}")
  if(NOT head MATCHES "^titlomat \\(${version_pattern}\\) ")
    message(FATAL_ERROR "CHANGELOG starts with '${head}', not an entry for ${version}, "
      "the version in CMakeLists.txt: give the changelog an entry for ${version} first")
  endif()
  file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT trailer MATCHES "^ -- .*>  (.+)$")
    message(FATAL_ERROR "CHANGELOG's newest entry has no ' -- NAME <ADDRESS>  DATE' line")
  endif()
  set(date "${CMAKE_MATCH_1}")
  titlomat_changelog_date("${date}" epoch rpm_date)
  if(epoch STREQUAL "")
    message(FATAL_ERROR "CHANGELOG's date '${date}' is no date (it is written as 'Mon, 21 Dec 2026 00:00:00 +0000')")
  endif()
  set(${epoch_variable} "${epoch}" PARENT_SCOPE)

  if(ARGC GREATER 3)
    # The RPM changelog: the newest entry, in RPM's words.
    file(READ "${changelog}" text)
    string(REGEX MATCH "\n\n(.*)\n\n -- ([^\n]*>)  " _ "${text}")
    set(changes "${CMAKE_MATCH_1}")
    set(author "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "(^|\n)  \\* " "\\1- " changes "${changes}")
    string(REGEX REPLACE "\n    " "\n  " changes "${changes}")
    file(WRITE "${ARGV3}" "* ${rpm_date} ${author} - ${version}-1\n${changes}\n")
  endif()
endfunction()
