/* isPrime.rexx: 1 when its argument is a prime number, else 0. */
parse arg n
if n < 2 then return 0
do d = 2 while d * d <= n
  if n // d = 0 then return 0
end
return 1
