# Does nothing per step: the cost of the driver loading the reads plus one
# script call per step.
class Engine:
    def __init__(self, ctx):
        pass

    def start(self):
        pass

    def step(self, start, end):
        pass

    def stop(self):
        return None


class Algo:
    def __init__(self, ctx):
        pass

    def open(self):
        pass

    def engine(self, ctx):
        return Engine(ctx)

    def accumulate(self, value):
        pass

    def close(self):
        pass
