# A patched copy of the framework's juce_gui_basics module.
#
# The Debian module is copied into the build tree at configure time and the
# patches in patches/ are applied to the copy; the juce_gui_basics target then
# compiles the copy instead of the system's sources, and the copy's folder comes
# first on the include path, so every file of the project sees one module. All
# other modules stay the system's. The copy is made again only when a patch or
# the framework's version changes.
set(QV_JUCE_GUI_PATCHES
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-vblank-on-demand.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-x-events-read-ahead.patch")

set(QV_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")

function(qv_patch_juce_gui_basics)
    find_program(QV_PATCH_PROGRAM patch REQUIRED)

    set(system_module "${JUCE_MODULES_DIR}/juce_gui_basics")
    set(module "${QV_PATCHED_JUCE_DIR}/juce_gui_basics")
    set(stamp_file "${QV_PATCHED_JUCE_DIR}/juce_gui_basics.stamp")

    set(stamp "${JUCE_VERSION} ${system_module}")
    foreach(patch IN LISTS QV_JUCE_GUI_PATCHES)
        file(SHA256 "${patch}" hash)
        string(APPEND stamp " ${hash}")
    endforeach()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_JUCE_GUI_PATCHES})

    set(old_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" old_stamp)
    endif()
    if(NOT old_stamp STREQUAL stamp OR NOT EXISTS "${module}/juce_gui_basics.cpp")
        file(REMOVE_RECURSE "${module}" "${stamp_file}")
        file(COPY "${system_module}" DESTINATION "${QV_PATCHED_JUCE_DIR}")
        foreach(patch IN LISTS QV_JUCE_GUI_PATCHES)
            execute_process(
                COMMAND "${QV_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch
                        -d "${module}" -i "${patch}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT result EQUAL 0)
                file(REMOVE_RECURSE "${module}")
                message(FATAL_ERROR "Cannot apply ${patch} to ${system_module}:\n${output}")
            endif()
        endforeach()
        # The copy keeps the system files' times; make every file newer than
        # objects built from an earlier copy, so that they are all built again.
        file(GLOB_RECURSE copied_files "${module}/*")
        file(TOUCH_NOCREATE ${copied_files})
        file(WRITE "${stamp_file}" "${stamp}")
        message(STATUS "juce_gui_basics: patched copy in ${module}")
    endif()

    get_target_property(sources juce_gui_basics INTERFACE_SOURCES)
    string(REPLACE "${system_module}/" "${module}/" patched_sources "${sources}")
    if(patched_sources STREQUAL sources)
        message(FATAL_ERROR "juce_gui_basics: no system sources to replace in '${sources}'")
    endif()
    set_target_properties(juce_gui_basics PROPERTIES
        INTERFACE_SOURCES "${patched_sources}"
        INTERFACE_JUCE_MODULE_PATH "${QV_PATCHED_JUCE_DIR}")
endfunction()

qv_patch_juce_gui_basics()
