/* Run-time workload: integer and decimal arithmetic in loops. */
s = 0
f = 0
do i = 1 to 300000
  s = s + i * 7 // 13 - i % 11
  f = f + i / 8
end
numeric digits 20
p = 1
do i = 1 to 20000
  p = p * 1.00001 + 0.5
end
say s f p
