# Writes the ZIP fixture of the menu tests: one deflated member, hello.txt.
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("hello.txt", "hello from zip\n" * 20)
