# The changelog's date worked out in CMake (cmake/changelog-date.cmake) agrees
# with GNU date on thousands of instants from 1970 to 2110, every day of the
# leap and non-leap years around 2000 and 2100 among them, in zones east and
# west of UTC; dates that are none are turned down.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_changelog_date.cmake
cmake_minimum_required(VERSION 3.20)
include(${SOURCE_DIR}/cmake/changelog-date.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

set(instants)
# Every 37 days and a little more, so that the time of day moves too.
foreach(step RANGE 2 1390)
  math(EXPR instant "${step} * (37 * 86400 + 3607)")
  list(APPEND instants "@${instant}")
endforeach()
# Every day from 1999-12-31 to 2001-01-01 and from 2099-12-31 to 2101-01-01,
# at the first and the last second of the day in UTC.
foreach(first 946598400 4102358400)
  foreach(day RANGE 0 367)
    math(EXPR midnight "${first} + ${day} * 86400")
    math(EXPR last "${midnight} + 86399")
    list(APPEND instants "@${midnight}" "@${last}")
  endforeach()
endforeach()
list(JOIN instants "\n" list_text)
file(WRITE ${WORK_DIR}/instants "${list_text}\n")

set(failures 0)
set(checked 0)
execute_process(COMMAND date -u -f ${WORK_DIR}/instants "+%s|%a %b %d %Y" OUTPUT_VARIABLE expected
  COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${expected}" expected)
string(REPLACE "\n" ";" expected "${expected}")
# One variable an instant: looked up by number, not searched for in a list.
set(count 0)
foreach(want IN LISTS expected)
  set(want_${count} "${want}")
  math(EXPR count "${count} + 1")
endforeach()
# As dpkg writes the date, in UTC and in zones 5:30 ahead and 11 hours behind.
foreach(zone UTC0 XXX-05:30 XXX+11)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=${zone} date -R -f ${WORK_DIR}/instants
    OUTPUT_VARIABLE dates COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" dates "${dates}")
  set(index 0)
  foreach(date IN LISTS dates)
    if(date STREQUAL "")
      continue()
    endif()
    string(REPLACE "|" ";" want "${want_${index}}")
    math(EXPR index "${index} + 1")
    list(GET want 0 want_epoch)
    list(GET want 1 want_rpm)
    titlomat_changelog_date("${date}" epoch rpm)
    math(EXPR checked "${checked} + 1")
    if(NOT epoch STREQUAL want_epoch OR NOT rpm STREQUAL want_rpm)
      message("FAIL: '${date}' gives '${epoch}' and '${rpm}', not ${want_epoch} and '${want_rpm}'")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

foreach(date "Thu, 31 Apr 2026 00:00:00 +0000" "Mon, 29 Feb 2100 00:00:00 +0000" "Mon, 21 Dex 2026 00:00:00 +0000"
    "Mon, 21 Dec 2026 24:00:00 +0000" "Mon, 21 Dec 2026 00:00:00" "Mon, 0 Dec 2026 00:00:00 +0000"
    "Mon, 21 Dec 1969 00:00:00 +0000" "21/12/2026" "")
  titlomat_changelog_date("${date}" epoch rpm)
  math(EXPR checked "${checked} + 1")
  if(NOT epoch STREQUAL "" OR NOT rpm STREQUAL "")
    message("FAIL: '${date}' is no date, but gives '${epoch}' and '${rpm}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "0 passed, 1 failed (${failures} of ${checked} dates wrong)")
endif()
message("1 passed, 0 failed (${checked} dates)")
