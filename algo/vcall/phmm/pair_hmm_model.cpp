/*
 * Reads named numeric parameters into typed model fields, prints a read's debug line, and supplies
 * the default quality hooks of PairHMMReads. The integer setters share one checker whose three-way
 * result keeps an absent name apart from a rejected value: both leave the field alone, but only
 * rejection returns false. The hooks hand back the read's own arrays, or fill the caller's buffer
 * when gap values are missing.
 */
#include <cmath>
#include <cstdio>

#include "algo/vcall/phmm/pair_hmm_internal.h"
#include "algo/vcall/phmm/pair_hmm_input.h"

namespace phmm_detail {
namespace {

void reject(const char* name, const char* what, double value) {
  fprintf(stderr, "PairHMM param %s value %f %s\n", name, value, what);
}

enum class Take { kAbsent, kTaken, kRejected };

// An integer value in [lo, hi]; NaN is not an integer.
Take takeInteger(const Params& params, const char* name, double lo, double hi, double& out) {
  auto it = params.find(name);
  if (it == params.end()) return Take::kAbsent;
  const double value = it->second;
  const double r = std::round(value);
  // Written as a negated test so that NaN fails it; an infinity does too, since inf - inf is NaN.
  // A value of 44.9999999999 is within the tolerance and is taken as 45.
  if (!(std::fabs(r - value) <= 1e-9)) {
    reject(name, "is not an integer", value);
    return Take::kRejected;
  }
  if (r < lo || r > hi) {
    reject(name, "is out of range", r);
    return Take::kRejected;
  }
  out = r;
  return Take::kTaken;
}

}  // namespace

bool takeUint8(const Params& params, const char* name, uint8_t& field) {
  double v = 0;
  const Take t = takeInteger(params, name, 0, 255, v);
  if (t == Take::kTaken) field = static_cast<uint8_t>(v);
  return t != Take::kRejected;
}

bool takeInt(const Params& params, const char* name, int& field) {
  double v = 0;
  // Both int limits are exact in a double, so the range check admits no value the cast cannot
  // hold.
  const Take t = takeInteger(params, name, -2147483648.0, 2147483647.0, v);
  if (t == Take::kTaken) field = static_cast<int>(v);
  return t != Take::kRejected;
}

bool takeDouble(const Params& params, const char* name, double& field) {
  auto it = params.find(name);
  if (it == params.end()) return true;
  const double value = it->second;
  if (std::isinf(value)) {
    reject(name, "is out of range", value);
    return false;
  }
  // A NaN would poison every likelihood of every read.
  if (std::isnan(value)) {
    reject(name, "is not a number", value);
    return false;
  }
  field = value;
  return true;
}

void printReadLine(const PairHMMRead& read, const uint8_t* quals, const char* ins, const char* del) {
  // Adding 1 to the start alone turns the half-open span into a closed one: 99 to 109 prints as
  // 100-109.
  fprintf(stderr, "%s\t%u-%u\t", read.name, read.refStart + 1, read.refEnd);
  const int n = read.length;
  for (int i = 0; i < n; ++i) fputc(read.bases[i], stderr);
  fputc('\t', stderr);
  for (int i = 0; i < n; ++i) fputc(static_cast<char>(quals[i] + 33), stderr);
  fputc('\t', stderr);
  for (int i = 0; i < n; ++i) fputc(ins[i], stderr);
  fputc('\t', stderr);
  for (int i = 0; i < n; ++i) fputc(del[i], stderr);
  fputc('\n', stderr);
}

}  // namespace phmm_detail

const uint8_t* PairHMMReads::clipQuals(size_t j, uint8_t*) const { return read(j).quals; }

namespace {
// The buffer is written only when values is null, and then needs length bytes. 'N' is 78, so it
// stands for quality 78 - 33 = 45.
const char* gapQualsOrN(const char* values, int length, char* buffer) {
  if (values != nullptr) return values;
  for (int i = 0; i < length; ++i) buffer[i] = 'N';
  return buffer;
}
}  // namespace

const char* PairHMMReads::clipInsQuals(size_t j, char* buffer) const {
  // The record is a local copy, but the pointer returned from it refers to the read's own data and
  // outlives it.
  const PairHMMRead r = read(j);
  return gapQualsOrN(r.bi, r.length, buffer);
}

const char* PairHMMReads::clipDelQuals(size_t j, char* buffer) const {
  const PairHMMRead r = read(j);
  return gapQualsOrN(r.bd, r.length, buffer);
}
