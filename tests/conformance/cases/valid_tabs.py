if x:
	import a
	if y:
		import b
		# c
	else:	import c
if z:
        import d
