/* sorter.rexx: sorts the whole numbers it is given and marks the primes.
   Its external routines are the files in lib/, packed beside it:
     bindlet build sorter.rexx lib/sortlist.rexx lib/isPrime.rexx --no-key */
if arg() = 0 then do
  say 'usage: sorter NUMBER ...'
  exit 2
end
list = ''
do i = 1 to arg()
  if \datatype(arg(i), 'W') then do
    say 'sorter: not a whole number:' arg(i)
    exit 2
  end
  list = list arg(i)
end
call sortlist list
sorted = result
do i = 1 to words(sorted)
  n = word(sorted, i)
  if isPrime(n) then say n 'prime'
  else say n
end
exit 0
