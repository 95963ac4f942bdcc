# Cross-builds for 64-bit Windows with Debian's MinGW-w64 GCC. The posix-thread variant is the one Qt needs
# (std::thread, std::mutex); the win32-thread one lacks them. Used to build the static Qt and the project.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOVASIM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOVASIM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVASIM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVASIM_MINGW_TRIPLE}-windres)

# Link libgcc, libstdc++ and winpthread into every binary, so an .exe needs only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Headers, libraries and CMake packages come from the MinGW sysroot, never from the Linux host; tools run on
# the host. Directories given in CMAKE_PREFIX_PATH (the static Qt) count as target roots too, else the
# sysroot-only rule would hide them.
set(CMAKE_FIND_ROOT_PATH /usr/${KOVASIM_MINGW_TRIPLE})
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest and add_test(... COMMAND target) run the Windows executables through Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(KOVASIM_WINE wine)
    if(KOVASIM_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${KOVASIM_WINE}")
    endif()
endif()
