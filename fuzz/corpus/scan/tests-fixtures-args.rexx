/* Shows every argument it receives, each between brackets. */
say 'count' arg()
do i = 1 to arg()
  say i '[' || arg(i) || ']'
end
exit 0
