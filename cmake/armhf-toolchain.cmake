# Cross build for the hub's board, 32-bit ARM with hardware floating point, with Debian's cross
# compiler and the :armhf development packages (scripts/deps.sh armhf installs them, and
# scripts/test-armhf.sh runs it). The programs run here through qemu-user: CTest starts every
# test under the emulator, and so does the end-to-end harness the daemon. Benchmarks are built
# only on request (-DHL_BUILD_BENCHMARKS=ON), which needs libbenchmark-dev:armhf as well.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The target's libraries and headers sit beside the build machine's (Debian's multiarch
# folders); pkg-config must read the target's descriptions only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# The target's dynamic loader and libraries are found under / as installed by multiarch. The
# emulator is the statically linked one: the build machine's loader would read the environment
# meant for the program, such as an LD_PRELOAD of the target's, and complain on standard error.
find_program(HL_QEMU_ARM_STATIC qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HL_QEMU_ARM_STATIC} -L /)
# GCC notes at every use of a standard container that its parameter passing on this target
# changed in GCC 7.1: news for libraries built with older compilers, none of which we link.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
