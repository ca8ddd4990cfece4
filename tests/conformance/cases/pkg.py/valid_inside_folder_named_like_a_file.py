import inside
