# Cross build for 64-bit ARM Linux with Debian's aarch64 toolchain (g++-aarch64-linux-gnu and its
# libc6-dev-arm64-cross); the tests run under qemu-user, which finds the target's loader and
# libraries in the toolchain's folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(ZET_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(ZET_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZET_QEMU} -L /usr/aarch64-linux-gnu)
endif()
