/* Run-time workload: PARSE by words, literal patterns and positions. */
rec = 'id=123;name=Smith, John;city=Amsterdam;code=NL-1011 AB'
t = 0
do i = 1 to 300000
  parse var rec 'id=' id ';name=' last ',' first ';city=' city ';code=' cc '-' zip
  parse value i rec with num . 5 chunk 12 rest
  parse var city c1 2 c2 4 .
  t = t + id + num + length(chunk) + length(first)
end
say t last first city cc zip c1 c2
