/* Run-time workload: internal routine calls, with and without PROCEDURE. */
t = 0
do i = 1 to 240000
  t = t + square(i // 100) + twice(i)
end
say t
exit 0

square: procedure
  parse arg x
  return x * x

twice:
  return arg(1) * 2
