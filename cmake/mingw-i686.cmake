# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
#
# The POSIX thread model of the compiler gives std::mutex and std::thread; its
# runtime (libgcc, libstdc++, winpthread) is linked statically into every DLL
# and program, so that nothing but the crypto library's DLLs has to ship
# beside ours. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZVA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZVA_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${ZVA_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${ZVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes the driver take the static archives of its own libraries
# (libgcc, libstdc++, winpthread); the DLLs we link (ours, libgcrypt and the
# system's) are named by their import libraries and stay dynamic.
set(ZVA_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ZVA_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ZVA_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ZVA_STATIC_RUNTIME}")

# add_test runs the cross-built programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
