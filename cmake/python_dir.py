"""python_dir.py PREFIX: where the install puts the Python package for a
prefix, so that this python3 finds it.

Prints two lines: the folder, relative to the prefix, and "found" when the
interpreter reads that folder by itself (no PYTHONPATH), else "not found".
- The user base (``$HOME/.local``): the user's site-packages
  (``lib/python3.X/site-packages``), which python3 reads once it exists.
- A prefix with a folder of packages on python3's own path: that folder
  (Debian: ``/usr/local/lib/python3.X/dist-packages`` for /usr/local,
  ``/usr/lib/python3/dist-packages`` for /usr).
- Any other prefix: the interpreter's layout for a prefix,
  ``lib/python3.X/site-packages``, which needs PYTHONPATH.
"""
import os
import site
import sys
import sysconfig


def main() -> None:
    prefix = os.path.realpath(sys.argv[1])

    def in_lib(path: str) -> bool:
        """A folder of PREFIX/lib (not of a prefix within it, as /usr/local
        lies within /usr)."""
        return os.path.relpath(os.path.realpath(path), prefix).startswith("lib" + os.sep)

    if site.ENABLE_USER_SITE is not False and os.path.realpath(site.getuserbase()) == prefix:
        folder, found = site.getusersitepackages(), True
    else:
        on_path = [p for p in sys.path if os.path.isabs(p) and p.endswith(("site-packages", "dist-packages"))
                   and in_lib(p)]
        if on_path:
            folder, found = on_path[0], True
        else:
            folder = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
            found = False
    print(os.path.relpath(os.path.realpath(folder), prefix))
    print("found" if found else "not found")


main()
