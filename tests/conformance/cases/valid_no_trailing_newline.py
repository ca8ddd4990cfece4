if x:
    import a