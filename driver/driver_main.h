// The driver's whole run: options, algos, set-up, the run and the end.
#pragma once

// Runs the driver on its command line and returns the exit status: 0 at a
// normal end, 1 for option and set-up errors. Errors in an algo's init or
// finish end the process at once with status 255.
int driverMain(int argc, char** argv);
