import a
    