# comment

   
	
    # indented comment
