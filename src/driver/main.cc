// SPDX-License-Identifier: MIT
// Entry point: hands the arguments to the run driver and exits with its status.
#include <cstddef>
#include <span>

#include "driver/run_tool.h"

int main(int argc, char** argv) {
    return kaldrex::runTool(std::span<char*>(argv, static_cast<std::size_t>(argc)));
}
