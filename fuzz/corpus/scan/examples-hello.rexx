/* hello.rexx: shows how a packed program sees its command line. */
parse source system how name
say 'Hello from' name
say 'Arguments received:' arg()
do i = 1 to arg()
  say '  arg('i') = "'arg(i)'"'
end
exit 0
