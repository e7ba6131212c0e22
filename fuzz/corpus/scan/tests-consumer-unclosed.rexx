/* An unclosed DO: the interpreter refuses the whole program. */
do i = 1 to 3
  say i
