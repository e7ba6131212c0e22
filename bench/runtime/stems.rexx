/* Run-time workload: compound variables, set and read by computed tails. */
t = 0
do round = 1 to 5
  drop a. b.
  a. = 0
  do i = 1 to 100000
    k = i // 1000
    a.k = a.k + i
    b.i = k
  end
  do i = 1 to 100000 by 3
    k = b.i
    t = t + a.k
  end
end
say t a.0 a.999
