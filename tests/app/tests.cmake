# The tests of the application shell. Tests named AppProcessTest.* start the
# real executable, each on an X display and with an instance lock of its own;
# they run one at a time all the same, as each starts a display server and the
# whole tool.
add_dependencies(test_app QVPlatformUpdater)
target_link_libraries(test_app PRIVATE X11 Xtst)

gtest_add_tests(TARGET test_app SOURCES ${test_sources} TEST_LIST qv_app_tests)
foreach(qv_app_test IN LISTS qv_app_tests)
    set_tests_properties(${qv_app_test} PROPERTIES TIMEOUT 120)
    # A whole firmware update against the simulators: the pedal read, the
    # backup, the download, the flash and the restore on a loaded machine.
    if(qv_app_test MATCHES "FirmwareUpdateEndToEnd\\.|BadDownloads\\.|UnreadPreset\\.|UnplugDuringProgramming\\.|BlankSignature\\.|OtherBlankBoard\\.|CutInsideTheRecovery\\.|CutBeforeTheErase\\.")
        set_tests_properties(${qv_app_test} PROPERTIES TIMEOUT 900)
    endif()
    if(qv_app_test MATCHES "^AppProcessTest\\.|^ConsentProcessTest\\.|^LibraryProcessTest\\.|^OfferProcessTest\\.|/PedalEditProcessTest\\.|/SwapUnderTheQuestion\\.|/OfferSwapUnderTheQuestion\\.|/ChipQuestionInput\\.|/CutUpdateProcessTest\\.|/MoveCutProcessTest\\.")
        set_tests_properties(${qv_app_test} PROPERTIES RESOURCE_LOCK qv_app_instance TIMEOUT 180)
    endif()
    # A reply trickling for 75 s, then one silent for 60 s; two downloads of
    # the tool's installer, each closed or killed, and two starts after them;
    # a question after each row of a table, on a loaded machine; a tool started
    # anew for each row of a table.
    if(qv_app_test MATCHES "^AppProcessTest\\.(ASteadyTrickleIsNoStall|NoPartialInstallerIsLeft)|^ConsentProcessTest\\.OnlyOneDeliberatePrimaryClickAnswers|/SwapUnderTheQuestion\\.|/OfferSwapUnderTheQuestion\\.|/ChipQuestionInput\\.")
        set_tests_properties(${qv_app_test} PROPERTIES TIMEOUT 600)
    endif()
    # The real tool through a whole forced firmware update.
    if(qv_app_test MATCHES "^AppProcessTest\\.ForceKeyword|^ConsentProcessTest\\.(WholeUpdate|UpdateTakesOnly|ABoardCutInside|RestoreStopped|RestoreKilled|EachPedalGets|StoredRestore)|^OfferProcessTest\\.|/PedalEditProcessTest\\.|/CutUpdateProcessTest\\.|/MoveCutProcessTest\\.")
        set_tests_properties(${qv_app_test} PROPERTIES TIMEOUT 900)
    endif()
    # The clipboard belongs to the shared virtual display: a test that copies and
    # reads it back must not overlap another one that does.
    if(qv_app_test MATCHES "^ErrorDialog\\.|^ApplicationTest\\.FatalError")
        set_tests_properties(${qv_app_test} PROPERTIES RESOURCE_LOCK qv_x_clipboard)
    endif()
endforeach()

# Where the connected-pedal test leaves its picture of the window.
target_compile_definitions(test_app PRIVATE QV_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
