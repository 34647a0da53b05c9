// SPDX-License-Identifier: MIT
// Fuzzes the body line rewriter against a second, plainer statement of the stamp rule: the
// output is the text unchanged, or the text with one "name,line" right behind the last "@"
// of a run of "@" that follows the first tp pair, an "=" and blanks, and precedes a blank
// or a comma.
//
// Input: one byte giving the length of the display name, four bytes of line number, the
// display name, then the text (at most 255 bytes, NULs included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/output_sink.h"
#include "common/run_context.h"
#include "extract/rewrite_body_line.h"
#include "reference_model.h"

namespace {

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kTextLimit = 255;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    std::uint32_t lineNumber = 0;
    std::memcpy(&lineNumber, bytes + 1, sizeof lineNumber);
    const std::string_view rest(bytes + kHeaderSize, size - kHeaderSize);
    const std::string_view displayName =
        rest.substr(0, std::min<std::size_t>(data[0], rest.size()));
    const std::string_view given = rest.substr(displayName.size()).substr(0, kTextLimit);

    std::string written;
    kaldrex::RunContext context;
    kaldrex::attachSinkToMemory(context.output, written);
    kaldrex::rewriteBodyLine(context, given, displayName, lineNumber);
    kaldrex::closeSink(context.output);

    const std::string expected = kaldrex::reference::rewritten(given, displayName, lineNumber);
    if (written != kaldrex::reference::withCrLf(expected)) {
        std::abort();
    }
    return 0;
}
