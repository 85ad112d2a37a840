# The package tavrel: the extension module tavrel._tavrel (the filter and
# its calls on data in memory) and join_file (tavrel/_files.py), a file
# through the filter. Its types are in __init__.pyi (py.typed).
from tavrel._tavrel import JOINED, Filter, __doc__, __version__, decisions, detect, join
from tavrel._files import join_file

__all__ = ["JOINED", "Filter", "decisions", "detect", "join", "join_file"]

# The class is shown, and looked up, where its users find it.
Filter.__module__ = __name__
