# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for std::thread),
# linked statically so the programs need no compiler runtime DLLs beside them. Programs built here
# run under Wine when CTest starts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORLA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORLA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORLA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORLA_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${ZORLA_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE images")

set(CMAKE_FIND_ROOT_PATH /usr/${ZORLA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The hardening flags put stack checks into our objects; their runtime comes from libssp.
# g++ 12 emits std::type_info::operator== out of line in every C++23 object that compares types,
# and libstdc++.a holds the same function (a compiler fault fixed in later releases); the linker
# is told to keep the first of these identical copies.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -fstack-protector-strong -Wl,--allow-multiple-definition")

# Debian's `wine` wrapper complains on every start that the 32-bit loader is missing; the 64-bit
# loader itself is all these programs need.
find_program(ZORLA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ZORLA_WINE64 NAMES wine64 wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORLA_WINE64})
