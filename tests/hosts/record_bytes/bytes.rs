// SPDX-License-Identifier: MIT
// bytes URL KIND [URL KIND ...], built beside the Rust declaration of
// docs/hosts.md: queries each URL with a record whose every byte is 0xAA and
// prints the status and the record's bytes in hex, one line a query.
mod zarngeo;

use std::ffi::CString;
use std::mem::{size_of, MaybeUninit};
use zarngeo::{GeoQueryResult, ZarnGeoQuery};

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    for pair in args.chunks_exact(2) {
        let url = CString::new(pair[0].as_str()).unwrap();
        let mut record = MaybeUninit::<GeoQueryResult>::uninit();
        let bytes = record.as_mut_ptr() as *mut u8;
        let size = size_of::<GeoQueryResult>();
        unsafe { std::ptr::write_bytes(bytes, 0xAA, size) };
        let kind: i32 = pair[1].parse().unwrap();
        let status = unsafe { ZarnGeoQuery(url.as_ptr(), kind, record.as_mut_ptr()) };
        let hex: String = unsafe { std::slice::from_raw_parts(bytes, size) }
            .iter()
            .map(|b| format!("{:02x}", b))
            .collect();
        println!("{} {}", status, hex);
    }
}
