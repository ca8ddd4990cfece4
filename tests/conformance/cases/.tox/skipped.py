print "skipped"
