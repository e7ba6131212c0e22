/* Training: compound variables and their tails, sorting, routine calls
   (internal, with PROCEDURE EXPOSE and recursion), the external data queue,
   SIGNAL ON and the stream functions on a file of its own. */
count. = 0
do i = 1 to 3000
  k = i // 97
  count.k = count.k + 1
  name.i = 'item' || (i * 7919) // 1000
  grid.k.i = i
end
say 'tails' count.0 count.5 count.96 name.1000 grid.5.5
n = 300
do i = 1 to n
  a.i = (i * 7919) // 1013
end
call sort n
say 'sorted' a.1 a.2 a.150 a.n
say 'fib' fib(17) 'fact' fact(30)
total = 0
do i = 1 to 2000
  total = total + add3(i, i + 1, i + 2)
end
say 'calls' total
do i = 1 to 200
  queue 'line' i
  push i
end
got = 0
do queued()
  parse pull w .
  if w = 'line' then got = got + 1
end
say 'queue' got
file = 'training.txt'
call lineout file, , 1
do i = 1 to 800
  call lineout file, 'record' i copies('x', i // 30)
end
call lineout file
lines = 0
bytes = 0
do while lines(file) > 0
  l = linein(file)
  lines = lines + 1
  bytes = bytes + length(l)
end
call stream file, 'c', 'close'
data = charin(file, 1, 500)
call stream file, 'c', 'close'
say 'stream' lines bytes length(data) (stream(file, 'c', 'query exists') <> '')
signal on syntax
x = 'abc' + 1
say 'not reached'
syntax:
say 'syntax' rc condition('C') errortext(41)
exit 0

sort: procedure expose a.
  parse arg n
  do i = 2 to n
    v = a.i
    do j = i - 1 to 1 by -1 while a.j > v
      k = j + 1
      a.k = a.j
    end
    k = j + 1
    a.k = v
  end
  return

fib: procedure
  parse arg n
  if n < 2 then return n
  return fib(n - 1) + fib(n - 2)

fact: procedure
  arg n
  if n <= 1 then return 1
  return n * fact(n - 1)

add3:
  return arg(1) + arg(2) + arg(3)
