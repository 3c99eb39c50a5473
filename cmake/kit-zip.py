#!/usr/bin/env python3
"""A kit's zip, the same bytes from the same files wherever and whenever it is made, so that a
published kit can be built again from its commit and compared byte for byte: the entries in the
order given, each with the same time, mode 0755 for a program (a file its owner may run) and 0644
for a text, no owner and no other field that the machine or the moment would fill in.
    kit-zip.py <zip> <time> <folder> <name>...
<time> is in seconds since 1970 (a release gives its commit's); a zip holds none before 1980, the
earliest it can. Each <name> is a file below <folder>, '/'-separated, and keeps that name.
"""

import os
import stat
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC


def entry(name, path, when):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(when, EARLIEST))[:6])
    info.create_system = 3  # Unix, whose modes the next field holds
    runs = os.stat(path).st_mode & stat.S_IXUSR
    info.external_attr = (stat.S_IFREG | (0o755 if runs else 0o644)) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(zip_path, when, folder, names):
    partial = zip_path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in names:
            path = os.path.join(folder, *name.split("/"))
            with open(path, "rb") as file:
                archive.writestr(entry(name, path, when), file.read(), compresslevel=9)
    os.replace(partial, zip_path)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:])
