# The suites that do not depend on the platform, cross-built for Windows and run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR) by scripts/windows-test. Wine hands no QT_* variable to the program; it
# strips the WINE prefix of WINEQT_* ones instead, which is how the platform and its fonts get there. The
# session's suite drives the simulator that runs natively on Linux (KOVASIM_NATIVE_SIMULATOR); Wine's sockets
# live in the network of its server, so the whole run shares one network with the simulator.
set(KOVASIM_NATIVE_SIMULATOR "" CACHE FILEPATH "The Linux build's kovasim-gateway-sim, for the session tests")

set(kovasim_wine_environment
    "WINEQT_QPA_PLATFORM=offscreen" "WINEQT_FORCE_STDERR_LOGGING=1"
    "WINEQT_QPA_FONTDIR=Z:\\usr\\share\\fonts\\truetype\\dejavu")

function(kovasim_add_windows_test name)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE kovasim-gui Qt6::Test ${ARGN})
    qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
endfunction()

foreach(name tst_requests tst_replies tst_inifile tst_options tst_mainwindow tst_inputchecks tst_recipients
             tst_password_store tst_connect)
    kovasim_add_windows_test(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${kovasim_wine_environment}")
endforeach()

kovasim_add_windows_test(tst_session kovasim-remote-gateway-sim)
target_compile_definitions(tst_session PRIVATE KOVASIM_REMOTE_SIMULATOR)
add_test(NAME tst_session
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-simulator.sh ${KOVASIM_NATIVE_SIMULATOR}
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tst_session>)
set_tests_properties(tst_session PROPERTIES TIMEOUT 900 ENVIRONMENT "${kovasim_wine_environment}")
