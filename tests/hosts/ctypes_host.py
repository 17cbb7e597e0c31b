# SPDX-License-Identifier: MIT
"""A Python host: loads the library with ctypes, declares the record as a
ctypes.Structure and queries the sample service (base URL in
ZARNGEO_SAMPLE_URL) in both reply forms.

    python3 ctypes_host.py PATH/TO/libzarngeo.so
"""
import ctypes
import os
import sys
import unittest

FILL = 0xAA
# The bytes a query may write: code and coordKind, then latitude to radius.
WRITTEN = set(range(0, 4)) | set(range(8, 26))


class GeoQueryResult(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int16),
        ("coordKind", ctypes.c_int16),
        ("latitude", ctypes.c_double),
        ("longitude", ctypes.c_double),
        ("radius", ctypes.c_int16),
    ]


def load_library(path):
    library = ctypes.CDLL(path)
    query = library.ZarnGeoQuery
    query.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(GeoQueryResult)]
    query.restype = ctypes.c_int32
    return library


def filled_record():
    record = GeoQueryResult()
    ctypes.memset(ctypes.byref(record), FILL, ctypes.sizeof(record))
    return record


def changed_bytes(record, allowed):
    return [i for i, b in enumerate(bytes(record)) if b != FILL and i not in allowed]


FLAT, NESTED = 0, 1
POSITION = dict(latitude=39.9042, longitude=116.4074, radius=550)
NOTHING = dict(latitude=0.0, longitude=0.0, radius=0)
CASES = [
    # path, form, status, coordKind, figures
    ("/flat", FLAT, 0, 0, POSITION),
    ("/nested", NESTED, 0, 2, POSITION),
    ("/nested/chunked", NESTED, 0, 2, POSITION),
    ("/flat/error", FLAT, 10001, 0, NOTHING),
    ("/nested/denied", NESTED, -1, 0, NOTHING),
    ("/nested", FLAT, -1, 0, NOTHING),
]


class CtypesHost(unittest.TestCase):
    library = None
    base_url = None

    def test_structure_matches_the_binary_layout(self):
        self.assertEqual(ctypes.sizeof(GeoQueryResult), 32)
        offsets = {name: getattr(GeoQueryResult, name).offset for name, _ in GeoQueryResult._fields_}
        self.assertEqual(offsets, dict(code=0, coordKind=2, latitude=8, longitude=16, radius=24))

    def test_queries_the_sample_service_in_both_forms(self):
        for path, form, status, coord_kind, figures in CASES:
            with self.subTest(path=path, form=form):
                url = (self.base_url + path).encode()
                record = filled_record()
                self.assertEqual(self.library.ZarnGeoQuery(url, form, ctypes.byref(record)), status)
                self.assertEqual(record.code, status)
                self.assertEqual(record.coordKind, coord_kind)
                self.assertEqual(record.latitude, figures["latitude"])
                self.assertEqual(record.longitude, figures["longitude"])
                self.assertEqual(record.radius, figures["radius"])
                self.assertEqual(changed_bytes(record, WRITTEN), [], "gap or tail written")
                # No record at all: the return value still says it.
                self.assertEqual(self.library.ZarnGeoQuery(url, form, None), status)

    def test_failed_transfer_and_empty_url_write_nothing(self):
        for url in (b"http://127.0.0.1:1/flat", b"", None):
            with self.subTest(url=url):
                record = filled_record()
                self.assertEqual(self.library.ZarnGeoQuery(url, FLAT, ctypes.byref(record)), -1)
                self.assertEqual(changed_bytes(record, set()), [])


def main():
    if len(sys.argv) != 2 or not os.environ.get("ZARNGEO_SAMPLE_URL"):
        sys.exit("usage: ZARNGEO_SAMPLE_URL=http://127.0.0.1:PORT ctypes_host.py LIBRARY")
    CtypesHost.library = load_library(sys.argv[1])
    CtypesHost.base_url = os.environ["ZARNGEO_SAMPLE_URL"]
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
