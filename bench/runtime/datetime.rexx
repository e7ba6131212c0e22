/* Run-time workload: DATE() and TIME() in their formats, as a program that
   times its steps or stamps its records calls them. */
n = 0
do i = 1 to 300000
  n = n + length(date()) + length(time()) + length(date('S')) + length(time('L'))
end
say n > 0
