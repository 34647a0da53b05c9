// SPDX-License-Identifier: MIT
// Output side of the text-stream rule: every line feed is stored as CR LF.
#pragma once

#include <cstddef>
#include <string_view>

namespace kaldrex {

// Copies `text` to `out` with each '\n' written as "\r\n"; `out` must hold 2 * text.size()
// bytes. Returns the number of bytes written. Hot: guarded by BM_ExpandLineFeeds.
std::size_t expandLineFeeds(std::string_view text, char* out);

}  // namespace kaldrex
