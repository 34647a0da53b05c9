// SPDX-License-Identifier: MIT
// Holds the runs of one case at several thread counts against its run with one thread.
#include "thread_count_comparison.h"

#include <string>

namespace kaldrex::e2e {
namespace {

void expectSameEnd(const RunResult& many, const RunResult& one) {
    EXPECT_EQ(many.exitStatus, one.exitStatus);
    EXPECT_EQ(many.err, one.err);
    // Not EXPECT_EQ: outputs of megabytes would fill the log.
    EXPECT_TRUE(many.out == one.out)
        << "outputs differ, " << many.out.size() << " and " << one.out.size() << " bytes";
}

}  // namespace

void expectSameAsOneThread(const std::function<RunResult(unsigned threads)>& runWith) {
    const RunResult one = runWith(1);
    ASSERT_FALSE(one.timedOut);
    for (const unsigned threads : kComparedThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const RunResult many = runWith(threads);
        ASSERT_FALSE(many.timedOut);
        expectSameEnd(many, one);
    }
}

}  // namespace kaldrex::e2e
