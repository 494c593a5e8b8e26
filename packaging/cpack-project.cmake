# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE).
#
# The source package (CPackSourceConfig.cmake, which alone names the directories it packs)
# holds the source tree at its top, not under the packages' /usr.
if(DEFINED CPACK_SOURCE_INSTALLED_DIRECTORIES)
  unset(CPACK_PACKAGING_INSTALL_PREFIX)
endif()

# Every file in the packages gets one date, SOURCE_DATE_EPOCH, so that two packages built
# from one commit are byte-identical: the caller's SOURCE_DATE_EPOCH if set, else the date
# of the last commit when the sources are a git checkout of their own, else the date of
# packaging/changelog's top entry (CPACK_KVA_CHANGELOG_EPOCH, read at configure time).
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(kva_epoch "${CPACK_KVA_CHANGELOG_EPOCH}")
  execute_process(COMMAND git rev-parse --show-toplevel
                  WORKING_DIRECTORY "${CPACK_KVA_SOURCE_DIR}"
                  RESULT_VARIABLE kva_rc OUTPUT_VARIABLE kva_top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the sources' own repository counts, not one that merely holds an unpacked tarball.
  if(kva_rc EQUAL 0)
    get_filename_component(kva_top "${kva_top}" REALPATH)
    get_filename_component(kva_source "${CPACK_KVA_SOURCE_DIR}" REALPATH)
    if(kva_top STREQUAL kva_source)
      execute_process(COMMAND git log -1 --format=%ct
                      WORKING_DIRECTORY "${CPACK_KVA_SOURCE_DIR}"
                      RESULT_VARIABLE kva_rc OUTPUT_VARIABLE kva_commit ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(kva_rc EQUAL 0 AND kva_commit MATCHES "^[0-9]+$")
        set(kva_epoch "${kva_commit}")
      endif()
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${kva_epoch}")
endif()
