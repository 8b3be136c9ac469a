# How the Windows build's tests run: every Windows program under wine
# (CMAKE_CROSSCOMPILING_EMULATOR of the toolchain file), in a wine prefix of
# the build tree, and two kinds of tests that need the Linux build beside
# this one (TESK_HOST_BUILD, default ../build): test_serial gets a COM port
# wired to a running tesk_sim, and the Linux program test_wine runs
# tesk_loader.exe against tesk_sim end to end.
set(TESK_HOST_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH "Linux build with tesk_sim and test_wine")
set(TESK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")
set(TESK_WINE_ENVIRONMENT
    "WINEPREFIX=${TESK_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

# Folders whose program gets a COM port wired to tesk_sim, and that port.
set(TESK_WINDOWS_COM_FOLDERS serial)
set(TESK_WINDOWS_TEST_COM 31)

# Left out under wine: these race a far-end thread against the 35 ms time-out
# of a baud-rate switch, and with wine's slower thread wake-ups on a loaded
# machine the far end answers too late.
set(TESK_WINDOWS_TEST_ARGS_protocol
    "--gtest_filter=-Commands.SetBaudRateSwitchesBothEnds:Commands.SetBaudRateWrongAnswerAndSilence")

function(tesk_windows_host_tests)
  add_test(NAME test_wine COMMAND ${TESK_HOST_BUILD}/tests/test_wine)
  set_tests_properties(test_wine PROPERTIES TIMEOUT 600
    ENVIRONMENT "${TESK_WINE_ENVIRONMENT};TESK_WINDOWS_LOADER=$<TARGET_FILE:tesk_loader>;TESK_WINE=${TESK_WINE}")
endfunction()
