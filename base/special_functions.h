// Special functions: the digamma function (series form, and the checked
// DPSI with its Chebyshev-series support)
// and status block, and the inverse error functions.
#pragma once

// psi(x), the digamma function. x = 0 and negative integers are fatal
// (framed report, then RuntimeError) unless the report level is lowered by
// setErrorLevelDelta or the level offset; then 0 with ERR -1. Near a negative
// integer a precision warning is written and the value returned.
double DPSI(double x);
// Sets DPSI's options. The first DPSI call of the process establishes the
// defaults and overrides anything set before it.
void setPsiOptions(long levelOffset, double tolerance, double errorFactor);
// Initialises the status block, once per process.
void initPsiStatus();
// Stores the last DPSI call's error estimate and error index; returns the index
// (0 ok, 1 x = 0, 2 negative integer, -3 precision warning).
long getPsiStatus(double* err, long* errorIndex);

// Value of the n-term Chebyshev series cs (first term at half weight) at x.
double DCSEVL(const double* cs, long n, double x);
// Stores in *terms how many of the n coefficients give accuracy eta.
void DINITS(const double* cs, long n, long* terms, double eta);

// psi(x) for x > 0 (asserted, "x > 0."): -1/x - Euler's constant up to 1e-5,
// the recurrence psi(x) = psi(x + 1) - 1/x up to 49, then the asymptotic
// series. Safe on any thread.
double digamma(double x);

// Inverse error function: +-infinity at +-1, NaN beyond [-1, 1].
double erfinv(double x);
// Inverse complementary error function on [0, 2]: +infinity at 0, -infinity
// at 2, NaN outside.
double erfcinv(double x);
