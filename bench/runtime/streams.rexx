/* Run-time workload: LINEOUT of a file, then LINEIN and CHARIN of it. */
file = 'runtime-streams.txt'
call lineout file, , 1
do i = 1 to 80000
  call lineout file, 'line' i 'of the run-time stream workload'
end
call lineout file
lines = 0
do while lines(file) > 0
  l = linein(file)
  lines = lines + 1
end
call stream file, 'c', 'close'
chars = length(charin(file, 1, chars(file)))
call stream file, 'c', 'close'
say lines chars
