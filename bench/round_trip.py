#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the median round trip to ADDRESS in milliseconds, as TCP connects to
PORT (one round trip each: SYN out, SYN-ACK back) measure it.

    round_trip.py ADDRESS PORT
"""
import socket
import statistics
import sys
import time

address, port = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(20):
    with socket.socket() as s:
        started = time.perf_counter()
        s.connect((address, port))
        times.append((time.perf_counter() - started) * 1000)
print(f"{statistics.median(times):.1f}")
