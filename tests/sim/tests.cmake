# test_sim also runs the command-line simulator.
if(TARGET qv-pedal-sim)
    add_dependencies(test_sim qv-pedal-sim)
    target_compile_definitions(test_sim PRIVATE QV_PEDAL_SIM_BINARY="$<TARGET_FILE:qv-pedal-sim>")
endif()
gtest_discover_tests(test_sim DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 120)
