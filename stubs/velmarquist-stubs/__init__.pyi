# Type information for the extension module velmarquist.
#
# `info` and `stats` are attributes of the module, not importable submodules:
# `from velmarquist import info` works, `import velmarquist.info` does not. The
# two stub modules are therefore private names re-exported through __all__, so
# that a type checker rejects the dotted import exactly as the interpreter does.
from . import _info as info
from . import _stats as stats

__all__ = ["stats", "info"]
