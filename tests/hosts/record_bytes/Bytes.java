// SPDX-License-Identifier: MIT
// Bytes URL KIND [URL KIND ...], compiled with the Java declaration of
// docs/hosts.md: queries each URL with a structure whose native memory is
// 0xAA in every byte and prints the status and that memory in hex.
public class Bytes {
  public static void main(String[] args) {
    for (int i = 0; i + 1 < args.length; i += 2) {
      ZarnGeo.GeoQueryResult r = new ZarnGeo.GeoQueryResult();
      r.getPointer().setMemory(0, r.size(), (byte) 0xAA);
      r.read(); // so that JNA's write before the call puts the same bytes back
      int status = ZarnGeo.LIBRARY.ZarnGeoQuery(args[i], Integer.parseInt(args[i + 1]), r);
      StringBuilder hex = new StringBuilder();
      for (byte b : r.getPointer().getByteArray(0, r.size())) hex.append(String.format("%02x", b));
      System.out.println(status + " " + hex);
    }
  }
}
