# Included by CMakeLists.txt, with CHANGELOG (packaging/changelog) and KVA_PACKAGE_VERSION
# (the project version, a dash, the Debian revision) set. Fails the configure step unless
# the changelog's top entry is for that version of the package, and sets CHANGELOG_EPOCH to
# the entry's date in seconds since 1970: the date of the packages made outside a git
# checkout (packaging/cpack-project.cmake).
function(kva_check_changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CHANGELOG})
  file(STRINGS ${CHANGELOG} changelog_entry LIMIT_COUNT 1)
  file(STRINGS ${CHANGELOG} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT changelog_entry MATCHES "^([^ ]+) \\(([^)]+)\\)")
    message(FATAL_ERROR "packaging/changelog does not begin with an entry line "
      "\"${PROJECT_NAME} (${KVA_PACKAGE_VERSION}) unstable; urgency=medium\"")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_NAME OR NOT CMAKE_MATCH_2 STREQUAL KVA_PACKAGE_VERSION)
    message(FATAL_ERROR "packaging/changelog: its top entry is for ${CMAKE_MATCH_1} "
      "${CMAKE_MATCH_2}, but the package is ${PROJECT_NAME} ${KVA_PACKAGE_VERSION} (the version "
      "in project() of CMakeLists.txt, then Debian revision ${KVA_DEBIAN_REVISION}): add an "
      "entry for ${KVA_PACKAGE_VERSION} at the top of the changelog.")
  endif()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT changelog_trailer MATCHES
     ">  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "packaging/changelog: the top entry's trailer line \"${changelog_trailer}\" "
      "has no date in the form \"Sun, 20 Dec 2026 12:00:00 +0000\"")
  endif()
  set(date_fields)
  foreach(i 1 2 3 4 5 6 7 8 9)
    list(APPEND date_fields "${CMAKE_MATCH_${i}}")
  endforeach()
  list(TRANSFORM date_fields REPLACE "^0+([0-9])" "\\1")
  list(GET date_fields 0 day)
  list(GET date_fields 1 month_name)
  list(GET date_fields 2 year)
  list(FIND months "${month_name}" month)
  if(month LESS 0)
    message(FATAL_ERROR "packaging/changelog: no month \"${month_name}\" in the top entry's date")
  endif()
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR shifted "${month} + 9")
  else()
    math(EXPR shifted "${month} - 3")
  endif()
  # Days since 1970-01-01 of a proleptic Gregorian date, in 400-year eras from 0000-03-01.
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  list(GET date_fields 3 hour)
  list(GET date_fields 4 minute)
  list(GET date_fields 5 second)
  list(GET date_fields 6 offset_sign)
  list(GET date_fields 7 offset_hours)
  list(GET date_fields 8 offset_minutes)
  math(EXPR epoch "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second} ${offset_sign} -(${offset_hours} * 3600 + ${offset_minutes} * 60)")
  set(CHANGELOG_EPOCH ${epoch} PARENT_SCOPE)
endfunction()
kva_check_changelog()
