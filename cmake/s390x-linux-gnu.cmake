# Cross build for s390x Linux; the tests run under qemu-user.
set(rec2csv_triple s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
