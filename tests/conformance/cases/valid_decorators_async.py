@x[0].y(1)
@(lambda f: f)
@a := b
@c if d else e
async def f():
    import m1
    async with a as b, c:
        import m2
    async for i in j:
        import m3
    else:
        import m4
    await x
    return [v async for v in w if await v]
@dec
class K(Base, metaclass=M, **kw):
    @property
    def p(self): import m5
