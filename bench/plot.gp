# Cost per operation against live records, from the medians kavra_bench writes (--dat).
#   gnuplot -e "dat='cost_vs_live.dat'; out='cost_vs_live.png'" bench/plot.gp
# Block 0: W1 pairs (N = 0 is drawn at 1); block 1: W2 churn steps; block 2: the real
# clients' times as multiples of raw malloc/free.
set terminal pngcairo size 1800,480 font ",10"
set output out
set multiplot layout 1,3 title "Cost per operation against live records (medians; lower is better)"

set logscale x
set logscale y
set grid
set key top left
set xlabel "live records N"
set ylabel "ns per operation"

set title "W1: tracked allocate + free of 64 bytes"
set xtics ("0" 1, "1e3" 1000, "1e5" 100000, "1e6" 1000000)
set xrange [0.5:2000000]
plot dat index 0 using 1:5 with linespoints lw 2 pt 7 title "kavra", \
     ''  index 0 using 1:4 with linespoints lw 2 pt 5 title "map tracker", \
     ''  index 0 using 1:3 with linespoints lw 1 pt 9 title "untracked twin", \
     ''  index 0 using 1:2 with linespoints lw 1 pt 13 title "raw malloc/free"

set title "W2: churn, free a random live block and allocate 16..512 bytes"
set xtics ("1e3" 1000, "1e4" 10000, "1e5" 100000, "1e6" 1000000)
set xrange [500:2000000]
plot dat index 1 using 1:4 with linespoints lw 2 pt 7 title "kavra", \
     ''  index 1 using 1:3 with linespoints lw 2 pt 5 title "map tracker", \
     ''  index 1 using 1:2 with linespoints lw 1 pt 13 title "raw malloc/free"

set title "Real clients: whole workload, time as a multiple of raw malloc/free"
unset logscale x
unset logscale y
set xrange [*:*]
set yrange [0:*]
set xtics auto
set xlabel ""
set ylabel "x raw malloc/free"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
plot dat index 2 using 2:xtic(1) title "map tracker" lc rgb "#009e73", \
     ''  index 2 using 3 title "kavra" lc rgb "#9400d3"

unset multiplot
