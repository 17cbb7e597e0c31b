#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs an HTTPS test program where the test root it makes is trusted, and
# nowhere else: in a private mount namespace, a copy of /etc/ssl/certs with
# the root appended to the bundle and hash-linked is mounted over the real
# folder. The machine's own store is never written. Needs root (CI runs as
# root); without it unshare fails, and so does the test.
#
#   with_test_root.sh TEST_PROGRAM [ARGS...]
set -eu
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zarngeo-tls.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$program" --make-test-pki "$work/pki"
[ -d /etc/ssl/certs ] || { echo "with_test_root.sh: no /etc/ssl/certs to stand in for" >&2; exit 1; }
cp -a /etc/ssl/certs "$work/certs"
cat "$work/pki/root.pem" >>"$work/certs/ca-certificates.crt"
ln -s "$work/pki/root.pem" "$work/certs/$(cat "$work/pki/root.hash").0"

# The test program checks that it runs in another mount namespace than this.
outer_namespace=$(stat -L -c %i /proc/self/ns/mnt)
status=0
ZARNGEO_TEST_PKI="$work/pki" ZARNGEO_OUTER_MOUNT_NAMESPACE="$outer_namespace" unshare -m --propagation private -- \
  sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$work/certs" "$@" || status=$?
exit "$status"
