"""python -m tallowmere: the command line (see ``python -m tallowmere --help``)."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
