// frenic-poll's exit codes, for every part that ends a run: the poller, backup, diff and restore.
#ifndef FRENIC_HOST_CODES_EXIT_CODES_H
#define FRENIC_HOST_CODES_EXIT_CODES_H

namespace host {

constexpr int kExitAllGood = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLine = 3;      // the port or the module could not be used
constexpr int kExitFinalWrite = 4;  // a final write was not confirmed

}  // namespace host

#endif  // FRENIC_HOST_CODES_EXIT_CODES_H
