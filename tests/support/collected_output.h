// SPDX-License-Identifier: MIT
// A run's output collected in a string, for tests, fuzz targets and benchmarks: the sink
// hands its text to a flush target, as a worker's sink hands it to the worker's record, so
// the text goes through the tool's own sink code, flushed where a full buffer would be.
#pragma once

#include <memory>
#include <string>

#include "common/output_sink.h"

namespace kaldrex {

struct CollectedOutput {
    std::string text;
    // The room the sink writes in between flushes: as big as the tool's own output buffer.
    std::unique_ptr<char[]> room = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
};

// The flush target: the sink's text joins `text`, and the sink goes on in the whole room.
inline void flushIntoText(void* owner, OutputSink& sink) {
    CollectedOutput& output = *static_cast<CollectedOutput*>(owner);
    if (sink.used != 0) {
        output.text.append(sink.region, sink.used);
    }
    sink.region = output.room.get();
    sink.capacity = kOutputBufferSize;
    sink.used = 0;
}

// Makes `sink` hand what it flushes to `output`, which outlives the sink's use.
inline void collectInto(OutputSink& sink, CollectedOutput& output) {
    sink.target = FlushTarget{&output, flushIntoText};
}

// All the text that `sink` took, once what it still holds is flushed.
inline const std::string& collectedText(OutputSink& sink, CollectedOutput& output) {
    flushSink(sink);
    return output.text;
}

}  // namespace kaldrex
