#!/usr/bin/env bash
# Makes a small archive of records as an instrument farm leaves them, for
# the tests that run a whole archive: SITES sites of two instruments and
# three days each, nested as SITE/INSTRUMENT/DAY, PER_DAY records a day with
# time steps from 1 ns to 2 s, headers with CR LF or LF line ends, names
# with spaces and letters beyond ASCII, and broken records planted among
# them, whose names it prints, one a line, as KIND NAME: "fails" for a
# record that fails (a sample file missing or short), "warns" for one that
# converts with a warning (a word for x_step, a decimal comma, an empty
# header, a header of five lines).
#   make_archive.sh DIR [SITES [PER_DAY]]   (DIR/records is made new)
set -euo pipefail
dir=$1 sites=${2:-3} per_day=${3:-12}
records=$dir/records
mkdir "$records"
steps=(1e-9 2.5e-8 1e-6 0.001 0.5 2)
samples=$dir/samples.dat
# 512 codes, a ramp of every byte twice.
for ((i = 0; i < 256; i++)); do printf "\\$(printf %03o "$i")\\$(printf %03o "$i")"; done >"$samples"
header() {  # file, line end, x_step
  local e=$2
  printf "archive record${e}site and instrument${e}generated${e}0${e}0.5${e}%s${e}0.02${e}512${e}128${e}" \
    "$3" >"$1"
}
n=0
for ((s = 0; s < sites; s++)); do
  for instrument in "scope A" "sonde-é"; do
    for day in 01 02 03; do
      folder="$records/site $s/$instrument/day $day"
      mkdir -p "$folder"
      for ((r = 0; r < per_day; r++)); do
        printf -v base '%s/shot_%04d' "$folder" "$r"
        end=$'\n'
        [ $((n % 2)) -eq 0 ] && end=$'\r\n'
        header "$base.hdr" "$end" "${steps[$((n % ${#steps[@]}))]}"
        cp "$samples" "$base.dat"
        n=$((n + 1))
      done
    done
  done
done
# The planted records, in the first site's folders.
plant="$records/site 0/scope A/day 01"
rm "$plant/shot_0001.dat"
echo "fails ${plant#"$dir/"}/shot_0001"
head -c 300 "$samples" >"$plant/shot_0002.dat"
echo "fails ${plant#"$dir/"}/shot_0002"
sed -i '6s/^[^\r]*/abc/' "$plant/shot_0003.hdr"
echo "warns ${plant#"$dir/"}/shot_0003"
plant="$records/site 0/sonde-é/day 02"
sed -i '7s/0\.02/0,02/' "$plant/shot_0004.hdr"
echo "warns ${plant#"$dir/"}/shot_0004"
: >"$plant/shot_0005.hdr"
echo "warns ${plant#"$dir/"}/shot_0005"
sed -i '6,$d' "$plant/shot_0006.hdr"
echo "warns ${plant#"$dir/"}/shot_0006"
