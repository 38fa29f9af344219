"""The processes under a program (its WebKit processes) and what they use,
read from /proc, for the benchmarks that run the real program."""
import subprocess


def descendants(pid):
    """Every process below `pid`, children first."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True, timeout=10)
    children = {}
    for line in out.stdout.strip().splitlines():
        child, parent = map(int, line.split())
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found
