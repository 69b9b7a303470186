/*
 * Words the refusal of a run whose tumor and normal share one sample name, with advice that
 * depends on whether the inputs hold any other name.
 */
#include "algo/tumor_normal_samples.h"

#include <algorithm>

std::string sameSampleCause(const std::string& name, const std::vector<std::string>& samples) {
  // all_of is true for an empty list, so the first test keeps unknown samples on the
  // --normal_sample advice.
  const bool alone =
      !samples.empty() && std::all_of(samples.begin(), samples.end(), [&](const std::string& s) { return s == name; });
  return "the normal must be another sample than the tumor (both are \"" + name + "\"); " +
         (alone ? "give the normal's read groups another SM, e.g. --replace_rg 'NORMAL_RG=ID:NORMAL_RG\\tSM:NORMAL' "
                  "before the normal's -i"
                : "give --normal_sample the normal's sample name");
}
