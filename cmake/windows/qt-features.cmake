# What of Qt the Windows programs and their tests use, as an initial cache for Qt's own configure
# (cmake -C): a static Release build of Core, Gui, Widgets, Network and Test with the windows and offscreen
# platforms. Everything else is left out, since each piece costs build time on every cold CI run.
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(QT_BUILD_EXAMPLES OFF CACHE BOOL "")
set(QT_BUILD_TESTS OFF CACHE BOOL "")
set(QT_BUILD_BENCHMARKS OFF CACHE BOOL "")

# Modules and services that no part of the program touches.
foreach(feature dbus sql printsupport concurrent xml icu zstd brotli gssapi libproxy networklistmanager)
    set(FEATURE_${feature} OFF CACHE BOOL "")
endforeach()
# No TLS: the gateway speaks plain HTTP.
foreach(feature ssl openssl schannel dtls ocsp)
    set(FEATURE_${feature} OFF CACHE BOOL "")
endforeach()
# Software drawing is enough for a form. FEATURE_opengl alone leaves dynamic OpenGL on. Without Direct2D,
# Qt 6.4 leaves the DirectWrite 3 font database out of Gui while the windows plugin still calls it, so
# that goes too (GDI fonts are the default anyway).
foreach(feature opengl vulkan direct2d directwrite3)
    set(FEATURE_${feature} OFF CACHE BOOL "")
endforeach()
set(INPUT_opengl no CACHE STRING "")
# Classes the program and its tests never use: the network access manager (the session speaks raw TCP),
# rich documents, JPEG and GIF. XPM stays: drag and drop needs it for its cursors, and Qt 6.4's
# QApplication does not compile without drag and drop. The widget classes stay too; they cost little.
foreach(feature http networkdiskcache dnslookup sctp
                pdf movie textodfwriter textmarkdownreader textmarkdownwriter
                jpeg gif tuiotouch)
    set(FEATURE_${feature} OFF CACHE BOOL "")
endforeach()
# Qt's own copies of its third-party libraries, so nothing of the Linux host leaks in.
foreach(library jpeg zlib pcre2 harfbuzz freetype png doubleconversion libb2 textmarkdownreader)
    set(FEATURE_system_${library} OFF CACHE BOOL "")
endforeach()
