# Patched copies of three of the framework's modules, juce_gui_basics,
# juce_events and juce_core.
#
# The Debian module is copied into the build tree at configure time and its
# patches in patches/ are applied to the copy; the module's target then
# compiles the copy instead of the system's sources, and the copies' folder
# comes first on the include path, so every file of the project sees one
# module. All other modules stay the system's. A copy is made again only when
# one of its patches or the framework's version changes.
set(QV_JUCE_GUI_PATCHES
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-vblank-on-demand.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-x-events-read-ahead.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-keys-to-own-window.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-alert-hard-line-breaks.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-x-held-keys.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-x-keys-held-into-focus.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_gui_basics-peer-focus-changes.patch")
set(QV_JUCE_EVENTS_PATCHES
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_events-reentrant-fd-dispatch.patch")
set(QV_JUCE_CORE_PATCHES
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_core-curl-every-header-line.patch"
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_core-curl-reads-return-what-arrived.patch")

# The lists above name every patch, in the order it is applied; a file in
# patches/ that no list names would silently not be applied, so it stops
# the configure instead.
file(GLOB qv_patch_files "${CMAKE_CURRENT_SOURCE_DIR}/patches/*.patch")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/patches")
foreach(patch IN LISTS qv_patch_files)
    if(NOT patch IN_LIST QV_JUCE_GUI_PATCHES AND NOT patch IN_LIST QV_JUCE_EVENTS_PATCHES
       AND NOT patch IN_LIST QV_JUCE_CORE_PATCHES)
        message(FATAL_ERROR "${patch} is not listed in cmake/QvJucePatch.cmake")
    endif()
endforeach()

set(QV_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")

function(qv_patch_juce_module name)
    find_program(QV_PATCH_PROGRAM patch REQUIRED)
    set(patches ${ARGN})

    set(system_module "${JUCE_MODULES_DIR}/${name}")
    set(module "${QV_PATCHED_JUCE_DIR}/${name}")
    set(stamp_file "${QV_PATCHED_JUCE_DIR}/${name}.stamp")

    set(stamp "${JUCE_VERSION} ${system_module}")
    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" hash)
        string(APPEND stamp " ${hash}")
    endforeach()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    set(old_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" old_stamp)
    endif()
    if(NOT old_stamp STREQUAL stamp OR NOT EXISTS "${module}/${name}.cpp")
        file(REMOVE_RECURSE "${module}" "${stamp_file}")
        file(COPY "${system_module}" DESTINATION "${QV_PATCHED_JUCE_DIR}")
        foreach(patch IN LISTS patches)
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
        message(STATUS "${name}: patched copy in ${module}")
    endif()

    get_target_property(sources ${name} INTERFACE_SOURCES)
    string(REPLACE "${system_module}/" "${module}/" patched_sources "${sources}")
    if(patched_sources STREQUAL sources)
        message(FATAL_ERROR "${name}: no system sources to replace in '${sources}'")
    endif()
    set_target_properties(${name} PROPERTIES
        INTERFACE_SOURCES "${patched_sources}"
        INTERFACE_JUCE_MODULE_PATH "${QV_PATCHED_JUCE_DIR}")
endfunction()

qv_patch_juce_module(juce_gui_basics ${QV_JUCE_GUI_PATCHES})
qv_patch_juce_module(juce_events ${QV_JUCE_EVENTS_PATCHES})
qv_patch_juce_module(juce_core ${QV_JUCE_CORE_PATCHES})
