# The suites that do not depend on the platform, cross-built for Windows and run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). Wine hands no QT_* variable to the program, so the platform comes as an
# argument. The session's suite drives the simulator that runs natively on Linux (KOVASIM_NATIVE_SIMULATOR),
# in a network of its own like on Linux.
set(KOVASIM_NATIVE_SIMULATOR "" CACHE FILEPATH "The Linux build's kovasim-gateway-sim, for the session tests")

function(kovasim_add_windows_test name)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE kovasim-gui Qt6::Test ${ARGN})
    qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
endfunction()

foreach(name tst_requests tst_replies tst_inifile tst_options tst_mainwindow tst_inputchecks tst_recipients
             tst_password_store)
    kovasim_add_windows_test(${name})
    add_test(NAME ${name} COMMAND ${name} -platform offscreen)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endforeach()

kovasim_add_windows_test(tst_session kovasim-remote-gateway-sim)
target_compile_definitions(tst_session PRIVATE KOVASIM_REMOTE_SIMULATOR)
add_test(NAME tst_session
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/in-private-network.sh ${CMAKE_CURRENT_SOURCE_DIR}/with-simulator.sh
                 ${KOVASIM_NATIVE_SIMULATOR} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tst_session>
                 -platform offscreen)
set_tests_properties(tst_session PROPERTIES TIMEOUT 900)
