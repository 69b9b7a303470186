// The variant-model file as the callers read it: leading "#" header lines,
// then the model JSON text stored as base64 of its zlib stream.
#pragma once

#include <string>

// Reads path (local or remote) into the header text (the leading lines that
// begin with '#', newlines kept) and the model JSON text. On failure prints
// why on standard error and returns false; json is then unchanged.
bool readModelFile(const std::string& path, std::string& header, std::string& json);
