// The version text of the program: --version, run logs and the command-line
// records written into output headers.
#pragma once

inline constexpr const char* kVersionString = "quorvale-genomics-202010.02";
