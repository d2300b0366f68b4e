// SPDX-License-Identifier: MIT
// The main() of the test programs that start helper programs, which are built beside them.
#include <gtest/gtest.h>

#include "support/run_program.h"

std::string g_programDir;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_programDir = ProgramDir(argv[0]);
    return RUN_ALL_TESTS();
}
