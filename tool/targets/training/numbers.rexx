/* Training: arithmetic at several precisions, number formatting and
   conversions, loops with BY and WHILE, SELECT on computed values. */
total = 0
do i = 1 to 6000
  total = total + i * 3 - i // 7 + i % 5
  if i // 3 = 0 then total = total - 1
end
say 'sum' total
numeric digits 30
p = 1
do k = 1 to 60
  p = p * 1.0001 + k / 7
end
say 'power' p
numeric digits 9
x = 2
do 25
  x = (x + 2 / x) / 2
end
say 'root' format(x, 3, 6) format(x * 1e6, , 2, 2, 3)
n = 0
do j = 0.5 to 400 by 0.25 while n < 1200
  select
    when j // 2 = 0 then n = n + 2
    when j > 300 then n = n + abs(-j) % 100
    otherwise n = n + 1
  end
end
say 'steps' n
h = ''
do v = 1 to 1500
  h = d2x(v * 37) x2d(d2x(v)) d2c(v // 90 + 33) c2d('A') trunc(v / 7, 2) max(v, 700) min(v, 9)
end
say 'conversions' h
say 'bits' bitand('0F'x, '3C'x) c2x(bitor('0F'x, '30'x)) b2x('1011') x2b('A5')
say 'sign' sign(-3) sign(0) (2 ** 20) (-7 % 2) (7 // -2) 1e3 + 0 datatype('12.5e3', 'N')
