/* Leaves a mark in the current folder when it runs. */
call lineout 'ran.mark', 'the program ran with' arg() 'arguments'
say 'ran'
exit 0
