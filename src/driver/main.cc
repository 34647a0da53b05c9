// SPDX-License-Identifier: MIT
// Entry point: hands the arguments to the run driver and exits with its status.
#include <cstddef>
#include <span>

#include "driver/run_tool.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    kaldrex::CommandLineStorage storage;
    const std::span<char*> given(argv, static_cast<std::size_t>(argc));
    return kaldrex::runTool(kaldrex::commandLineWords(given, storage));
}
