/* Says the words of the files beside itself. */
parse source . . me
here = left(me, lastpos('/', me))
do while lines(here'words/list.txt') > 0
  say linein(here'words/list.txt')
end
say linein(here'words/more/extra.txt')
