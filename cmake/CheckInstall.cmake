# Installs the build into a scratch prefix and checks the layout:
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(expected
    bin/QVPlatformUpdater
    lib/udev/rules.d/60-qvplatformupdater.rules
    share/applications/qvplatformupdater.desktop
    share/icons/hicolor/128x128/apps/qvplatformupdater.png)
foreach(path IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "missing after install: ${path}")
    endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}/bin" OR IS_DIRECTORY "${PREFIX}/bin/QVPlatformUpdater")
    message(FATAL_ERROR "bin/QVPlatformUpdater is not a program")
endif()

# Nothing else: the install carries no test programs, tools or libraries.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "unexpected install layout:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# The desktop entry starts the installed program and names the installed icon.
file(READ "${PREFIX}/share/applications/qvplatformupdater.desktop" entry)
if(NOT entry MATCHES "\nExec=QVPlatformUpdater\n" OR NOT entry MATCHES "\nIcon=qvplatformupdater\n")
    message(FATAL_ERROR "desktop entry does not match the installed files:\n${entry}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout ok")
