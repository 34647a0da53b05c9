// SPDX-License-Identifier: MIT
// Who scans what; the reasons are beside the constants in scan_policy.h.
#include "parallel/scan_policy.h"

namespace kaldrex {

EnginePolicy policyFor(unsigned workers) {
    EnginePolicy policy;
    policy.workers = workers;
    policy.cutFiles = workers >= kLeastWorkersForParts;
    policy.workersLookAtInputs = workers >= kLeastWorkersForLooking;
    policy.committerKeepsNext = workers <= kMostWorkersForKeeping;
    return policy;
}

IncludeWay wayForInclude(ReadTiming timing, std::uint64_t size, std::uint32_t includerDepth,
                         std::uint32_t depthInTask, bool behindUnsettled) {
    // A stream or a file that reports no bytes, or a file as deep in the task's own chain as
    // a worker goes ahead.
    if (timing != ReadTiming::kAnyTime || depthInTask >= kMostDepthAhead) {
        return IncludeWay::kAtItsTurn;
    }
    if (size < kSpliceMinBytes && !behindUnsettled) {
        return IncludeWay::kWhereItStands;
    }
    return includerDepth < kMostSplicedDepth ? IncludeWay::kSpliced : IncludeWay::kAtItsTurn;
}

bool fewEnoughToRunAlone(std::size_t inputs) {
    return inputs <= kAloneMostInputs;
}

bool smallEnoughToRunAlone(ReadTiming timing, std::uint64_t size) {
    return timing == ReadTiming::kAnyTime && (size < kAloneMostBytes || size == kSizeNotKnown);
}

bool opensAtDepth(std::uint32_t depthInTask, bool taskIsHead) {
    return taskIsHead || depthInTask <= kMostDepthAhead;
}

bool cutsIntoParts(const EnginePolicy& policy, std::uint64_t size) {
    return policy.cutFiles && size >= kChunkedFileSize;
}

bool wakesAWorker(std::uint64_t size) {
    return size >= kCommitterHeadMostBytes;
}

bool workerMayTake(const EnginePolicy& policy, std::uint64_t size) {
    return policy.workers > 1 || size <= kLoneWorkerMostBytes;
}

bool committerScansHead(const EnginePolicy& policy, const FreeTask& head, bool everyWorkerBusy) {
    if (everyWorkerBusy || !workerMayTake(policy, head.size)) {
        return true;  // the run goes on whatever else holds
    }
    if (!head.lookedAt) {
        return everyWorkerBusy;  // its taker looks at it; the committer does only when it must
    }
    if (head.cannotBeCut) {
        return true;
    }
    if (head.isPart || head.rootOfATree || !head.regular) {
        return everyWorkerBusy || !head.regular;
    }
    return head.size < kCommitterHeadMostBytes || policy.workers < kLeastWorkersToWaitFor ||
           !workerMayTake(policy, head.size) || everyWorkerBusy;
}

bool committerKeeps(const EnginePolicy& policy, const FreeTask& task) {
    return policy.committerKeepsNext && !task.isPart && task.lookedAt &&
           task.size <= kKeptMostBytes;
}

}  // namespace kaldrex
