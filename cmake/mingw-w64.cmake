# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads, for
# std::thread and Qt's own threads). TQRX4_WINDOWS_PREFIX names the folder
# holding the Windows builds of Qt, hidapi, QCustomPlot and GoogleTest
# (scripts/build-windows makes it); test programs run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Kept for try_compile projects, which see only the variables named here.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQRX4_WINDOWS_PREFIX)
if(NOT TQRX4_WINDOWS_PREFIX AND DEFINED ENV{TQRX4_WINDOWS_PREFIX})
  set(TQRX4_WINDOWS_PREFIX $ENV{TQRX4_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TQRX4_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's code generators (moc, rcc, uic) come from the Linux Qt of the same version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
endif()
set(QT_HOST_PATH ${QT_HOST_PATH} CACHE PATH "")
if(NOT QT_HOST_PATH_CMAKE_DIR AND EXISTS ${QT_HOST_PATH}/lib/x86_64-linux-gnu/cmake)
  set(QT_HOST_PATH_CMAKE_DIR ${QT_HOST_PATH}/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()

# The test programs are listed and run by wine64.
find_program(TQRX4_WINE wine64 PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(TQRX4_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TQRX4_WINE})
endif()
