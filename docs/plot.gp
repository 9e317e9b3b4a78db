# Draws docs/RUN1.png from examples/RUN1.csv; run from the project's root:
#   build/release/rec2csv examples/RUN1 && gnuplot docs/plot.gp
set terminal pngcairo size 900,420 font "DejaVu Sans,10"
set output "docs/RUN1.png"
set datafile separator ","
set title "examples/RUN1: 512 samples converted by rec2csv"
set xlabel "x × 10^6"
set ylabel "y"
set grid
set key off
plot "examples/RUN1.csv" using ($1 * 1e6):2 with lines linewidth 1.5 linecolor rgb "#1f5fa8"
