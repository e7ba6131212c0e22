/* Training: the string functions, concatenation, PARSE with templates,
   INTERPRET, and comparisons of strings. */
line = 'The quick brown fox jumps over the lazy dog'
out = ''
do i = 1 to 1500
  w = word(line, i // 9 + 1)
  out = out || left(w, 3) || right(i, 4, '0')
  if length(out) > 400 then out = substr(out, 200)
  t = translate(w, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
  u = reverse(strip('  ' || t || '  ')) || copies('-', i // 4)
  p = pos('o', line, i // 20 + 1) lastpos('e', line) wordpos('fox', line) words(line)
  c = changestr('o', line, '0') countstr('o', line) space(line, i // 3) delstr(line, 5, 6)
  s = insert('[', overlay('*', line, i // 40 + 1), 3) center(w, 12, '.') verify(w, 'aeiou')
  if t == w then nop
  else if t > w then out = out || '>'
end
say 'built' length(out) out
do i = 1 to 1200
  parse var line a b c rest
  parse value i 'x' (i * 2) with n1 . n2
  parse var line 5 part 10 . =20 tail
  parse var line first 'fox' after
  rec = a || ';' || b || ';' || c || ';' || n1 || ';' || n2
  parse var rec f1 ';' f2 ';' f3 ';' f4 ';' f5
end
say 'parsed' f1 f2 f3 f4 f5 part tail first after
say 'upper' translate(line) abbrev('INTERPRET', 'INT') compare('abc', 'abd') xrange('a', 'f')
do i = 1 to 400
  interpret 'v' || (i // 10) '= i * 2'
  interpret 'if v' || (i // 10) '> 500 then big = i'
end
say 'interpreted' v3 v7 big
say 'words' subword(line, 3, 4) wordindex(line, 4) wordlength(line, 2) delword(line, 2, 3)
say 'justify' justify('a b c', 11) datatype('abc') datatype('12', 'W') symbol('line')
