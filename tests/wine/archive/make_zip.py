# Writes the ZIP archive the round-trip test unpacks: one deflated member with
# an ASCII name and one with a Japanese name (stored as UTF-8 with the
# language-encoding flag, as Python's zipfile does).
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "hello zip\r\n" * 40)
    z.writestr("日本語 メモ.txt", "ヒモトキ\r\n".encode("cp932") * 10)
