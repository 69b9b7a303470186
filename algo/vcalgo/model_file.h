// The variant-model file as the callers read it: leading "#" header lines,
// then the model JSON text stored as base64 of its zlib stream.
#pragma once

#include <string>
#include <vector>

class OptionTable;

// Reads path (local or remote) into the header text (the leading lines that
// begin with '#', newlines kept) and the model JSON text. The payload lines
// are one base64 text whatever their lengths and line ends; the JSON text may
// be at most the larger of 64 MiB and 64 times the file's bytes. On failure
// prints why on standard error and returns false; json is then unchanged.
bool readModelFile(const std::string& path, std::string& header, std::string& json);

// The words of a model's "algo_param" text, which the callers splice into
// their command line in place of --model: the text split at blanks, empty
// words dropped.
std::vector<std::string> modelParamWords(const std::string& text);

// Empty when the words only set options: each word begins with "--" unless
// it is the value of the option before it (options without "=" that the
// table says take a value; with a null table, any such option followed by a
// word that is not an option), and none is --merge or --model. Otherwise why
// not, e.g. "sets the argument out.vcf, not an option" or "may not set
// --merge".
std::string modelParamProblem(const std::vector<std::string>& words, const OptionTable* options);
