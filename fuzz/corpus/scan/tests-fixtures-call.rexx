/* Shows how the command line arrived: the call type, ARG() and each argument. */
parse source . how .
say how arg()
do i = 1 to arg()
  say i '[' || arg(i) || ']'
end
