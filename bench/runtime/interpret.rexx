/* Run-time workload: INTERPRET of built statements. */
t = 0
do i = 1 to 150000
  interpret 'v' || (i // 20) '= i * 3'
  interpret 't = t + v' || (i // 20)
end
say t
