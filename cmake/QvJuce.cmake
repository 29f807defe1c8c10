# The JUCE modules are compiled once into a static library that every program of
# the project links, so that our own code and tests do not rebuild them.
include(${CMAKE_CURRENT_LIST_DIR}/QvJucePatch.cmake)

add_library(qv_juce STATIC)
target_link_libraries(qv_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(qv_juce PUBLIC
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_CATCH_UNHANDLED_EXCEPTIONS=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    "JUCE_APPLICATION_NAME_STRING=\"DI Reroredo Zazodod\""
    "JUCE_APPLICATION_VERSION_STRING=\"1.04.011\""
    INTERFACE
    $<TARGET_PROPERTY:qv_juce,COMPILE_DEFINITIONS>)

target_include_directories(qv_juce BEFORE PRIVATE "${QV_PATCHED_JUCE_DIR}")
target_include_directories(qv_juce INTERFACE
    $<TARGET_PROPERTY:qv_juce,INCLUDE_DIRECTORIES>)
set_target_properties(qv_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

function(qv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-unused-parameter)
endfunction()
