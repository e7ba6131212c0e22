/* Run-time workload: string building and the string functions. */
text = 'alpha beta gamma delta epsilon zeta eta theta'
acc = ''
n = 0
do i = 1 to 240000
  w = word(text, i // 8 + 1)
  acc = acc || substr(w, 1, 2) || i // 10
  if length(acc) > 200 then acc = right(acc, 50)
  n = n + pos('ta', w) + length(strip(left(w, 12))) + wordpos(w, text)
  u = translate(reverse(w))
end
say n acc u
