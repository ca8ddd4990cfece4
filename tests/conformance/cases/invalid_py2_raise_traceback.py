raise E, v, tb
