// SPDX-License-Identifier: MIT
// bytes.js URL KIND [URL KIND ...], beside the Node declaration of
// docs/hosts.md: the same queries as a host with a byte buffer for the record
// makes, every byte 0xAA before the call; prints the status and the buffer in
// hex, one line a query.
const koffi = require('koffi');
const { GeoQueryResult, ZarnGeoQuery } = require('./zarngeo');

const args = process.argv.slice(2);
for (let i = 0; i + 1 < args.length; i += 2) {
  const record = Buffer.alloc(koffi.sizeof(GeoQueryResult), 0xaa);
  const status = ZarnGeoQuery(args[i], Number(args[i + 1]), record);
  console.log(`${status} ${record.toString('hex')}`);
}
