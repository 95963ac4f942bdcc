// Debian's Qt source leaves out Wacom's wintab.h (licence), which the Windows platform plugin includes for
// tablet input. Wine's LGPL header (libwine-dev) declares the same API; it expects Wine's A/W typedef
// macros, which MinGW keeps in _mingw_dxhelper.h, and Qt expects Wacom's API calling-convention macro.
#ifndef KOVASIM_WINTAB_SHIM_H
#define KOVASIM_WINTAB_SHIM_H
#include <windows.h>
#include <_mingw_dxhelper.h>
#ifndef API
#define API WINAPI
#endif
#include "/usr/include/wine/wine/windows/wintab.h"
#endif
