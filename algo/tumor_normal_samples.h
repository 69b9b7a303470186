// The words of every tumor/normal algo for a run given one sample name as
// both --tumor_sample and --normal_sample.
#pragma once

#include <string>
#include <vector>

// "the normal must be another sample than the tumor (both are \"NAME\")",
// then "; " and the way out. When samples (the inputs' sample names, in any
// number; empty when unknown) hold that name alone, the normal's reads carry
// the tumor's SM: "give the normal's read groups another SM, e.g.
// --replace_rg 'NORMAL_RG=ID:NORMAL_RG\tSM:NORMAL' before the normal's -i"
// (the option's own form: tags after a tab); otherwise the option was
// mistyped: "give --normal_sample the normal's sample name".
std::string sameSampleCause(const std::string& name, const std::vector<std::string>& samples);
