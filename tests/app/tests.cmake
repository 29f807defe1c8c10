# The tests of the application shell, one CTest test per test case (each value
# of a parameterised test on its own), found in the built program.
#
# The tests that start the real executable (AppProcessTest, ConsentProcessTest,
# LibraryProcessTest, OfferProcessTest and the parameterised ones built on
# them) run side by side with each other and with everything else: each has an
# X server (apptest::PrivateDisplay), a home folder, a runtime folder (the
# instance lock and socket), a fake device tree, simulators and an HTTP server
# on a free port of its own, so none meets another's tool, windows, keys,
# pointer, pedals or server. The windows a test process opens itself go to an
# X server of the process's own too (DisplayEnvironment.cpp). Only a process
# that could not start one keeps the display of scripts/test (xvfb-run), and
# with it one clipboard: for that case the tests that copy to it and read it
# back hold the lock qv_x_clipboard.
add_dependencies(test_app QVPlatformUpdater)
target_link_libraries(test_app PRIVATE X11 Xtst)

# gtest filters (':'-separated) of the groups below.
# A whole firmware update against the simulators (the pedal read, the backup,
# the download, the flash and the restore), in the tool's window or the real
# tool, on a loaded machine.
set(qv_app_whole_update
    "FirmwareUpdateEndToEnd.*:*/BadDownloads.*:*/UnreadPreset.*:*/UnplugDuringProgramming.*:*/BlankSignature.*"
    ":*/OtherBlankBoard.*:*/CutInsideTheRecovery.*:*/CutBeforeTheErase.*"
    ":AppProcessTest.ForceKeyword*:ConsentProcessTest.WholeUpdate*:ConsentProcessTest.UpdateTakesOnly*"
    ":ConsentProcessTest.ABoardCutInside*:ConsentProcessTest.RestoreStopped*:ConsentProcessTest.RestoreKilled*"
    ":ConsentProcessTest.EachPedalGets*:ConsentProcessTest.StoredRestore*:OfferProcessTest.*"
    ":*/PedalEditProcessTest.*:*/CutUpdateProcessTest.*:*/MoveCutProcessTest.*"
    ":*/UpdatedBoardProcessTest.*:ConsentProcessTest.APedalOfAnother*")
# Two downloads of the tool's installer, each closed or killed, and two starts
# after them; a question after each row of a table; a tool started anew for
# each row of a table.
set(qv_app_long
    "AppProcessTest.ASteadyTrickleIsNoStall*:AppProcessTest.NoPartialInstallerIsLeft*"
    ":ConsentProcessTest.OnlyOneDeliberatePrimaryClickAnswers:*/SwapUnderTheQuestion.*"
    ":*/OfferSwapUnderTheQuestion.*:*/ChipQuestionInput.*")
# The rest of the tests of the real executable.
set(qv_app_process "AppProcessTest.*:ConsentProcessTest.*:LibraryProcessTest.*")
set(qv_app_clipboard "ErrorDialog.*:ApplicationTest.FatalError*")
string(CONCAT qv_app_whole_update ${qv_app_whole_update})
string(CONCAT qv_app_long ${qv_app_long})

function(qv_app_tests filter)
    gtest_discover_tests(test_app DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        TEST_FILTER "${filter}" ${ARGN})
endfunction()
qv_app_tests("${qv_app_whole_update}" PROPERTIES TIMEOUT 900)
qv_app_tests("${qv_app_long}" PROPERTIES TIMEOUT 600)
qv_app_tests("${qv_app_process}-${qv_app_whole_update}:${qv_app_long}" PROPERTIES TIMEOUT 180)
qv_app_tests("${qv_app_clipboard}" PROPERTIES TIMEOUT 120 RESOURCE_LOCK qv_x_clipboard)
qv_app_tests("*-${qv_app_whole_update}:${qv_app_long}:${qv_app_process}:${qv_app_clipboard}"
    PROPERTIES TIMEOUT 120)

# Where the connected-pedal test leaves its picture of the window.
target_compile_definitions(test_app PRIVATE QV_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
