// SPDX-License-Identifier: MIT
// The one promise of the policy that keeps a run going: a head that no worker would take is
// one the committer scans itself, whatever the run and the task.
#include "parallel/scan_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kaldrex {
namespace {

void expectTakenBySomebody(const EnginePolicy& policy, const FreeTask& head) {
    if (!workerMayTake(policy, head.size)) {
        EXPECT_TRUE(committerScansHead(policy, head, false));
    }
    // Every worker busy: the committer never waits for one.
    EXPECT_TRUE(committerScansHead(policy, head, true));
}

// Checks the promise for one run and every kind of head.
void expectTheCommitterTakesWhatNoWorkerTakes(const EnginePolicy& policy) {
    const std::uint64_t sizes[] = {0,
                                   kCommitterHeadMostBytes - 1,
                                   kCommitterHeadMostBytes,
                                   kLoneWorkerMostBytes,
                                   kLoneWorkerMostBytes + 1,
                                   kChunkedFileSize};
    for (const std::uint64_t size : sizes) {
        for (const bool root : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + " bytes" + (root ? ", a root" : ""));
            FreeTask head;
            head.size = size;
            head.rootOfATree = root;
            expectTakenBySomebody(policy, head);
        }
    }
}

TEST(ScanPolicy, AHeadNoWorkerTakesIsTheCommittersOwn) {
    for (unsigned workers = 1; workers <= 8; ++workers) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        expectTheCommitterTakesWhatNoWorkerTakes(policyFor(workers));
    }
}

}  // namespace
}  // namespace kaldrex
