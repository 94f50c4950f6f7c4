"""The stand-in interpreter (fenru-standin, beside fenru in the bin folder) as COMSPEC.

    env.update(standin(bin_dir, real=os.path.join(bin_dir, "fenru-command"), log=log))

Each keyword is one of its STANDIN_ entries, lower case: tests/support/fenru_standin.cpp says
what each makes it do.
"""

import os


def standin(bin_dir, **entries):
    """COMSPEC and the STANDIN_ entries for a program's environment."""
    env = {"COMSPEC": os.path.join(bin_dir, "fenru-standin")}
    env.update(("STANDIN_" + name.upper(), str(value)) for name, value in entries.items())
    return env
