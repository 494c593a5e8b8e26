# GoogleTest for a cross build, found by find_package(GTest) through GTest_DIR (set by the
# cross toolchain files): Debian's sources (the googletest package, /usr/src/googletest) built
# for the target as part of the project, as GTest::gtest and GTest::gtest_main. The native
# build uses the installed library (libgtest-dev) and never reads this file.
set(KVA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target in a cross build")
if(NOT TARGET GTest::gtest)
  if(NOT EXISTS ${KVA_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE "GoogleTest's sources are not in ${KVA_GOOGLETEST_SOURCE} "
        "(on Debian: apt-get install googletest)")
    return()
  endif()
  # GoogleTest alone, without GoogleMock, and nothing of it installed with the programs.
  set(BUILD_GMOCK OFF CACHE BOOL "Build GoogleMock with GoogleTest")
  set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with the project")
  # SYSTEM: its headers are held to no warning flag of the project.
  add_subdirectory(${KVA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
set(GTest_FOUND TRUE)
