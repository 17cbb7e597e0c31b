// SPDX-License-Identifier: MIT
// readme_declarations_check BASE_URL
// Calls the library through the C# declarations of the Windows package's
// README, compiled beside this file as they stand: the record's layout and
// the marshalling that README hands to .NET hosts. Queries the sample
// service at BASE_URL in both reply forms, and a port where nothing listens;
// prints one line per case and exits 0 when all hold.
using System;
using System.Runtime.InteropServices;

static class ReadmeDeclarationsCheck {
  static int failures;

  static void Expect(string name, int status, GeoQueryResult r, int wantStatus, short wantCode,
                     short wantCoordKind, double wantLatitude, double wantLongitude,
                     short wantRadius) {
    bool holds = status == wantStatus && r.code == wantCode && r.coordKind == wantCoordKind &&
                 r.latitude == wantLatitude && r.longitude == wantLongitude &&
                 r.radius == wantRadius;
    Console.WriteLine("{0} {1}: return={2} code={3} coordKind={4} latitude={5:R} " +
                          "longitude={6:R} radius={7}",
                      holds ? "ok  " : "FAIL", name, status, r.code, r.coordKind, r.latitude,
                      r.longitude, r.radius);
    if (!holds) failures++;
  }

  static int Main(string[] args) {
    if (args.Length != 1) {
      Console.Error.WriteLine("usage: readme_declarations_check BASE_URL");
      return 64;
    }
    string baseUrl = args[0];
    int size = Marshal.SizeOf(typeof(GeoQueryResult));
    Console.WriteLine("{0} record: {1} bytes", size == 32 ? "ok  " : "FAIL", size);
    if (size != 32) failures++;

    // Each record starts with coordKind 1, which a query never writes.
    var flat = new GeoQueryResult { coordKind = 1 };
    int status = ZarnGeo.ZarnGeoQuery(baseUrl + "/flat", 0, ref flat);
    Expect("flat", status, flat, 0, 0, 0, 39.9042, 116.4074, 550);
    var nested = new GeoQueryResult { coordKind = 1 };
    status = ZarnGeo.ZarnGeoQuery(baseUrl + "/nested", 1, ref nested);
    Expect("nested", status, nested, 0, 0, 2, 39.9042, 116.4074, 550);
    var error = new GeoQueryResult { coordKind = 1 };
    status = ZarnGeo.ZarnGeoQuery(baseUrl + "/flat/error", 0, ref error);
    Expect("flat-error", status, error, 10001, 10001, 0, 0.0, 0.0, 0);
    // A failed transfer writes nothing: the record keeps its coordKind 1.
    var refused = new GeoQueryResult { coordKind = 1 };
    status = ZarnGeo.ZarnGeoQuery("http://127.0.0.1:1/flat", 0, ref refused);
    Expect("refused", status, refused, -1, 0, 1, 0.0, 0.0, 0);
    return failures == 0 ? 0 : 1;
  }
}
