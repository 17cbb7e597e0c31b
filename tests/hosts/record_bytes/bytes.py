# SPDX-License-Identifier: MIT
"""bytes.py URL KIND [URL KIND ...], beside the Python declaration of
docs/hosts.md: queries each URL with a record whose every byte is 0xAA and
prints the status and the record's bytes in hex, one line a query."""
import ctypes
import sys

from zarngeo import GeoQueryResult, library

args = sys.argv[1:]
for url, kind in zip(args[0::2], args[1::2]):
    record = GeoQueryResult()
    ctypes.memset(ctypes.byref(record), 0xAA, ctypes.sizeof(record))
    status = library.ZarnGeoQuery(url.encode(), int(kind), ctypes.byref(record))
    print(status, bytes(record).hex())
