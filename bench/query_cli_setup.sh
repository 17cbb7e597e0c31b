# SPDX-License-Identifier: MIT
# The start that bench/query_cli_jobs.sh and bench/query_cli_table.sh share
# (sourced, not run), with their arguments (BUILD_DIR [RESULTS_FILE]): the
# script run again under a sample service of its own unless
# ZARNGEO_SAMPLE_URL names one; then `tool`, `results_file`, a scratch
# folder `work` removed at exit, and `median` of the numbers on standard
# input.
build=${1:?usage: $0 BUILD_DIR [RESULTS_FILE]}
results_file=${2:-}
if [ -z "${ZARNGEO_SAMPLE_URL:-}" ]; then
  ZARNGEO_SAMPLE_SECONDS=3600 exec \
    "$(dirname "${BASH_SOURCE[0]}")/../tools/sample_service/with_sample_service.sh" \
    "$build/tools/sample_service/zarngeo-sample-service" "$0" "$@"
fi
tool=$build/tools/query_cli/zarngeo-query
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
