# Draws docs/performance.md's plot from the size curve that bench/run_all.sh
# measured: gnuplot -e "data='bench-curve.dat'; output='performance.svg'" plot.gp
# Columns of data: bytes, label, then for regina, packed, packed_static and
# packed_precompiled in turn the median, p10 and p90 wall time in ms and the
# median peak memory in KiB.

set terminal svg size 900,1080 dynamic font "sans,13" background "white"
set output output
set encoding utf8
set termoption noenhanced

set logscale x 4
set xrange [120:30000000]
set grid xtics ytics mytics lc rgb "#dddddd" lw 1
set key top left box opaque reverse Left samplen 2
set border 3
set tics nomirror
set style line 1 lc rgb "#555555" lw 2 pt 7 ps 0.8
set style line 2 lc rgb "#1f6fb4" lw 2 pt 5 ps 0.8
set style line 3 lc rgb "#d9711a" lw 2 pt 9 ps 0.9
set style line 4 lc rgb "#2a9d3a" lw 2 pt 11 ps 0.9
set bars small

set multiplot layout 3,1 title "Packed REXX programs against regina FILE, by program size" font ",15"

# Start-up and run time of the whole process, on log scales.
set title "Wall time of the whole process (median, bars from p10 to p90)"
set ylabel "milliseconds"
set logscale y 10
set format y "%g"
set autoscale yfixmax
set xlabel ""
plot data using 1:3:4:5:xtic(2) with yerrorlines ls 1 title "regina FILE", \
     "" using 1:7:8:9 with yerrorlines ls 2 title "packed executable", \
     "" using 1:11:12:13 with yerrorlines ls 3 title "packed --static", \
     "" using 1:15:16:17 with yerrorlines ls 4 title "packed --precompile"

# The same medians as a share of regina's: below the line, packing wins.
set title "Wall time relative to regina FILE (below 1: the packed executable is faster)"
set ylabel "× regina's median"
unset logscale y
set yrange [0.1:1.3<*]
set ytics 0.1
set format y "%.1f"
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead lc rgb "#555555" lw 2 dt 2
set label 1 "regina FILE" at first 1048576, first 1.02 center tc rgb "#555555"
plot data using 1:($7 / $3):xtic(2) with linespoints ls 2 title "packed executable", \
     "" using 1:($11 / $3) with linespoints ls 3 title "packed --static", \
     "" using 1:($15 / $3) with linespoints ls 4 title "packed --precompile"
unset arrow 1
unset label 1

# Peak resident memory: the interpreter's tokenized image of an in-memory
# program (some 18 times its size) is what the packed executables add.
set title "Peak resident memory (median ru_maxrss)"
set ylabel "MiB"
set xlabel "program size (log scale)"
set logscale y 10
set autoscale y
set ytics auto
set label 2 "the gap is the interpreter's tokenized image of a program in memory," at graph 0.02, graph 0.66 left
set label 3 "about 18.5 times its size, which regina FILE does not build" at graph 0.02, graph 0.58 left
set format y "%g"
plot data using 1:($6 / 1024):xtic(2) with linespoints ls 1 title "regina FILE", \
     "" using 1:($10 / 1024) with linespoints ls 2 title "packed executable", \
     "" using 1:($14 / 1024) with linespoints ls 3 title "packed --static", \
     "" using 1:($18 / 1024) with linespoints ls 4 title "packed --precompile"

unset label 2
unset label 3
unset multiplot
