# What the Linux cross builds share: the GNU cross compilers for the triple
# `rec2csv_triple` on CMAKE_SYSTEM_PROCESSOR, libraries and headers from the
# target's own tree, and qemu-user to run what is built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${rec2csv_triple}-gcc)
set(CMAKE_CXX_COMPILER ${rec2csv_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${rec2csv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages such as FastFloat are found where the build machine
# keeps them.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L
    /usr/${rec2csv_triple})
