/* Greets each argument; the install tests edit the greeting. */
say 'hello' arg() '['arg(1)']'
do i = 2 to arg()
  say i '['arg(i)']'
end
exit arg()
