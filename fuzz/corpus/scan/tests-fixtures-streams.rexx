/* Writes a data file, and between its lines to standard output and error. */
parse arg file
call lineout file, 'data line'
say 'to standard output'
call lineout '<stderr>', 'to standard error'
call lineout file, 'last data line'
call lineout file
exit 0
