// Stand-ins for services of layers that are not in the build yet. Each goes
// when its layer lands and defines the real function under the same name.
#pragma once

// CRAM layer: help topics "cram_read_options" and "cram_write_options".
void printCramReadOptions(int argc, char** argv);
void printCramWriteOptions(int argc, char** argv);
