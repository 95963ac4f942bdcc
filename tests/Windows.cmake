# The suites that do not depend on the platform, cross-built for Windows and run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR): the session against the simulator that runs natively on Linux.
function(kovasim_add_windows_test name)
    add_executable(${name} ${name}.cpp ${ARGN})
    target_link_libraries(${name} PRIVATE kovasim-gui Qt6::Test)
    qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()

foreach(name tst_requests tst_replies tst_inifile tst_options tst_mainwindow tst_inputchecks tst_recipients
             tst_password_store)
    kovasim_add_windows_test(${name})
endforeach()
