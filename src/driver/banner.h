// SPDX-License-Identifier: MIT
// The texts the tool shows about itself: the banner of every run and the usage text.
#pragma once

namespace kaldrex {

void printBanner();
void printUsage();

}  // namespace kaldrex
