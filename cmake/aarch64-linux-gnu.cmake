# Cross build for aarch64 Linux; the tests run under qemu-user.
set(rec2csv_triple aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
