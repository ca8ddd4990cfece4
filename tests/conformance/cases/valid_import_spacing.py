import a . b
import c.\
    d
from  .  . e . f import g
import   h  ,   i.j as k
from \
  l import \
  m
