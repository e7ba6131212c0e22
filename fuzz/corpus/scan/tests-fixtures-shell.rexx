/* Commands go to the shell: a pipe and a glob. */
parse arg dir
'echo a b | tr a-z A-Z'
'ls' dir'/*.glob'
exit rc
