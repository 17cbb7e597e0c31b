// SPDX-License-Identifier: MIT
// Bytes URL KIND [URL KIND ...], compiled with the C# declaration of
// docs/hosts.md: queries each URL with a record whose every byte is 0xAA and
// prints the status and the record's bytes in hex, one line a query.
using System;
using System.Text;

static class Bytes {
  static unsafe int Main(string[] args) {
    for (int i = 0; i + 1 < args.Length; i += 2) {
      var r = new GeoQueryResult();
      byte* p = (byte*)&r;
      for (int j = 0; j < sizeof(GeoQueryResult); j++) p[j] = 0xAA;
      int status = ZarnGeo.ZarnGeoQuery(args[i], int.Parse(args[i + 1]), ref r);
      var hex = new StringBuilder();
      for (int j = 0; j < sizeof(GeoQueryResult); j++) hex.Append(p[j].ToString("x2"));
      Console.WriteLine(status + " " + hex);
    }
    return 0;
  }
}
