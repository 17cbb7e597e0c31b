// SPDX-License-Identifier: MIT
// The exit statuses of zarngeo-query, all of them, ordered so that the worst
// outcome of a list is the highest of its lines' statuses.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_EXIT_STATUS_H
#define ZARNGEO_TOOLS_QUERY_CLI_EXIT_STATUS_H

namespace zarngeo_cli {

constexpr int kExitPosition = 0;
constexpr int kExitUnusableReply = 1;  // also a reply that gave no coordinates
constexpr int kExitServiceError = 2;
constexpr int kExitTransferFailed = 3;  // also past --max-time
constexpr int kExitUsage = 64;          // also a --resume file that does not fit the list
constexpr int kExitIoError = 74;        // standard input unreadable or standard output unwritable
constexpr int kExitInterrupted = 130;

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_EXIT_STATUS_H
