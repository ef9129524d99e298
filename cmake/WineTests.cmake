# Tests of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, set by the toolchain
# file). GoogleTest is built from Debian's sources for the target. The Wine prefix lives in the
# build folder and is made once, at configure time, so that the test discovery during the build
# and the tests themselves find it ready; the test fixture "wine" keeps one Wine server running
# for the whole run (it ends by itself a minute after the last test).
set(BOARD_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
find_program(BOARD_WINEBOOT wineboot REQUIRED)
find_program(BOARD_WINESERVER wineserver REQUIRED)
find_program(BOARD_WINE wine REQUIRED)

if(NOT EXISTS ${BOARD_WINE_PREFIX}/system.reg)
  message(STATUS "Making the Wine prefix ${BOARD_WINE_PREFIX}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${BOARD_WINE_PREFIX}
            ${BOARD_WINEBOOT} -i
    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${BOARD_WINE_PREFIX} ${BOARD_WINESERVER} -w)
  if(NOT wineboot_result EQUAL 0 OR NOT EXISTS ${BOARD_WINE_PREFIX}/system.reg)
    message(FATAL_ERROR "wineboot could not make ${BOARD_WINE_PREFIX} (${wineboot_result})")
  endif()
endif()

# The fixture starts the Wine session: the server, kept 60 seconds after its last client (one
# already running serves as well), and the session's own processes, which live as long as the
# server. They must not inherit CTest's output pipes, or whichever test started them would last
# as long as they do. Then a 32-bit program must really run and print: a Wine without its 32-bit
# part "runs" one by exiting 0 at once.
add_test(NAME wine_session
         COMMAND sh -c [=[
           { "$0" -p60; "$1" cmd /c exit; } </dev/null >/dev/null 2>&1
           "$1" cmd /c echo session ready </dev/null 2>&1 | grep "session ready"
         ]=] ${BOARD_WINESERVER} ${BOARD_WINE})
set_tests_properties(wine_session PROPERTIES
  ENVIRONMENT "WINEPREFIX=${BOARD_WINE_PREFIX};WINEDEBUG=-all"
  FIXTURES_SETUP wine)
set(BOARD_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# GoogleTest for the target (it defines GTest::gtest and GTest::gtest_main), built without our
# warning flags: its code is not ours to fix.
if(NOT TARGET gtest)
  get_directory_property(board_compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # GoogleTest uses Windows threads there
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${board_compile_options}")
endif()
