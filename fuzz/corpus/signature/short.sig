AAAA  
