#!/bin/sh
# SPDX-License-Identifier: MIT
# Debian's wine64 loader, started with address-space randomisation off for
# its own process (and the Wine processes it starts, which inherit it).
# Debian ships no wine64-preloader, the helper that reserves Wine's fixed
# addresses before anything else is mapped; without it a randomised heap now
# and then lands over 0x7ffe0000, where Wine must map the shared user data,
# and wine64 exits 1 at once, silently under WINEDEBUG=-all (about one start
# in 5,700). With randomisation off that address stays free.
#
#   wine64-fixed-layout.sh PROGRAM [ARG...]   as /usr/lib/wine/wine64
exec setarch x86_64 -R /usr/lib/wine/wine64 "$@"
