#!/usr/bin/env bash
# Builds a small C program and a small C++ program against the installed
# library, through its CMake package and through pkg-config, from both an
# installation under a scratch prefix and the unpacked Debian packages
# (whose lintian verdicts it checks too), and runs them on the example
# record.
#   library_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
. "$(dirname "$0")/require.sh"
require cc gcc
require c++ g++
require pkg-config pkgconf
require cpack cmake
require dpkg-deb dpkg
require dpkg-shlibdeps dpkg-dev
require file file
require lintian lintian
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
arch=$(dpkg --print-architecture)
expected=$source/tests/data/RUN1.csv
cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$scratch/"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null
for p in librec2csv1 librec2csv-dev; do
  deb="$scratch/pkg/${p}_${version}_${arch}.deb"
  lintian --fail-on error,warning --display-level '>=warning' "$deb"
  dpkg -x "$deb" "$scratch/root"
done
test "$(dpkg-deb -f "$scratch/pkg/librec2csv-dev_${version}_${arch}.deb" Depends)" \
  = "librec2csv1 (= $version)"
for p in librec2csv1 librec2csv-dev; do
  test -z "$(dpkg-deb -f "$scratch/pkg/${p}_${version}_${arch}.deb" Suggests)"
done
# The library needs the C and C++ runtimes, which its package depends on:
# GCC's, or LLVM's libc++ in a build made with it.
depends=$(dpkg-deb -f "$scratch/pkg/librec2csv1_${version}_${arch}.deb" Depends)
[[ ", $depends" == *", libc6 ("* ]] &&
  [[ ", $depends" == *", libstdc++6 ("* || ", $depends" == *", libc++1"* ]] ||
  { echo "librec2csv1 depends on \"$depends\", not on libc6 and a C++ runtime"; exit 1; }
dpkg-deb --ctrl-tarfile "$scratch/pkg/librec2csv1_${version}_${arch}.deb" |
  tar -xO ./shlibs | grep -qx "librec2csv 1 librec2csv1 (>= $version)"

# Only the interface is exported, and the library is found by its SONAME.
lib=$(find "$scratch/root" -name "librec2csv.so.1" -type l)
test -n "$lib"
objdump -p "$lib" | grep 'SONAME *librec2csv\.so\.1$' >/dev/null
symbols=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | LC_ALL=C sort)
test "$symbols" = "$(printf '%s\n' rec2csv_convert@@REC2CSV_1 \
  rec2csv_convert_reason@@REC2CSV_1.2 \
  rec2csv_convert_with@@REC2CSV_1 rec2csv_csv_text@@REC2CSV_1 \
  rec2csv_csv_text_digits@@REC2CSV_1 rec2csv_exit_status@@REC2CSV_1 \
  rec2csv_files_warning@@REC2CSV_1.1 \
  rec2csv_find@@REC2CSV_1 rec2csv_header_warning@@REC2CSV_1.1 \
  rec2csv_read@@REC2CSV_1 rec2csv_read_files@@REC2CSV_1 \
  rec2csv_read_files_reason@@REC2CSV_1.2 \
  rec2csv_read_files_strict@@REC2CSV_1 rec2csv_read_many@@REC2CSV_1 \
  rec2csv_read_many_reasons@@REC2CSV_1.2 \
  rec2csv_read_strict@@REC2CSV_1 \
  rec2csv_version@@REC2CSV_1)" ||
  { echo "exported: $symbols"; exit 1; }

check() {  # how, prefix, C program, C++ program
  local how=$1 prefix=$2 c=$3 cpp=$4 libdir
  libdir=$(dirname "$(find "$prefix" -name librec2csv.so | head -n 1)")
  rm -f "$scratch/RUN1.csv"
  LD_LIBRARY_PATH=$libdir "$c" "$scratch/RUN1" >"$scratch/c.csv" 2>"$scratch/c.err"
  cmp "$scratch/c.csv" "$expected"
  grep -qx "rec2csv $version, 512 lines" "$scratch/c.err"
  LD_LIBRARY_PATH=$libdir "$cpp" "$scratch/RUN1" >"$scratch/cpp.out"
  cmp "$scratch/RUN1.csv" "$expected"
  grep -qx '512 lines, x\[1\] 9.9999999999999995e-07, y\[0\] -0.5' "$scratch/cpp.out"
  # A failure comes back as the command's message and status.
  status=0
  LD_LIBRARY_PATH=$libdir "$cpp" "$scratch/NONE" >"$scratch/none.out" || status=$?
  test "$status" = 1
  test "$(cat "$scratch/none.out")" = "ERROR: can't find file $scratch/NONE.hdr"
  echo "$how: the C and the C++ program work"
}

for installed in prefix root/usr; do
  prefix=$scratch/$installed
  out=$scratch/cmake-${installed//\//-}
  cmake -S "$source/tests/consumer" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null
  cmake --build "$out" >/dev/null
  check "CMake package from $installed" "$prefix" "$out/consumer_c" \
    "$out/consumer_cpp"

  pc_dir=$(dirname "$(find "$prefix" -name rec2csv.pc)")
  test "$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion rec2csv)" = "$version"
  flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs rec2csv)
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror -o "$scratch/pc_c" \
    "$source/tests/consumer/consumer.c" $flags
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Werror -o "$scratch/pc_cpp" \
    "$source/tests/consumer/consumer.cpp" $flags
  check "pkg-config from $installed" "$prefix" "$scratch/pc_c" "$scratch/pc_cpp"

  # The C example of docs/library.md, built as it says, in a folder with the
  # example record.
  mkdir -p "$scratch/readme/examples"
  cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$scratch/readme/examples/"
  awk '/^```/ { inside = !inside && $0 == "```c"; next } inside' \
    "$source/docs/library.md" >"$scratch/readme/app.c"
  [ -s "$scratch/readme/app.c" ] || { echo "docs/library.md has no C example"; exit 1; }
  (cd "$scratch/readme" &&
    # shellcheck disable=SC2046
    cc -Wall -Wextra -Werror app.c $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs rec2csv) &&
    test "$(LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name librec2csv.so | head -n 1)") ./a.out)" \
      = "512 lines, y[1] -0.13999999999999999")
  echo "the C example of docs/library.md works from $installed"
done
