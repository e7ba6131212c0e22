/* sortlist.rexx: the words of its argument, numbers, in ascending order. */
parse arg list
sorted = ''
do while list <> ''
  parse var list n list
  out = ''
  placed = 0
  do j = 1 to words(sorted)
    w = word(sorted, j)
    if \placed & n < w then do
      out = out n
      placed = 1
    end
    out = out w
  end
  if \placed then out = out n
  sorted = space(out)
end
return sorted
