#!/usr/bin/env python3
"""zip FOLDER ARCHIVE: zips the folder's files with the zipfile module, names
relative to the folder (the zipped pack of the texture-pack runtime tests)."""

import sys
import zipfile
from pathlib import Path

folder = Path(sys.argv[2])
with zipfile.ZipFile(sys.argv[3], "w", zipfile.ZIP_DEFLATED) as archive:
    for file in sorted(folder.rglob("*")):
        if file.is_file():
            archive.write(file, file.relative_to(folder).as_posix())
