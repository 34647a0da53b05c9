// SPDX-License-Identifier: MIT
// Fuzzes the body line rewriter against a second, plainer statement of the stamp rule: the
// output is the text unchanged, or the text with one "name,line" right behind the last "@"
// of a run of "@" that follows the first tp pair, an "=" and blanks, and precedes a blank
// or a comma.
//
// Input: one byte giving the length of the display name, four bytes of line number, the
// display name, then the text, which is cut as the scanner cuts a body line: after 255 bytes
// or its first line feed, then at its first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/run_context.h"
#include "extract/rewrite_body_line.h"
#include "support/collected_output.h"
#include "support/reference_model.h"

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
    std::string_view given = rest.substr(displayName.size()).substr(0, kTextLimit);
    const std::size_t lineFeed = given.find('\n');
    if (lineFeed != std::string_view::npos) {
        given = given.substr(0, lineFeed + 1);
    }
    given = kaldrex::reference::beforeNul(given);

    kaldrex::RunContext context;
    kaldrex::CollectedOutput collected;
    kaldrex::collectInto(context.output, collected);
    kaldrex::rewriteBodyLine(context, given, kaldrex::firstTpPair(given), displayName, lineNumber);
    const std::string& written = kaldrex::collectedText(context.output, collected);

    const std::string expected = kaldrex::reference::rewritten(given, displayName, lineNumber);
    if (written != kaldrex::reference::withCrLf(expected)) {
        std::abort();
    }
    return 0;
}
