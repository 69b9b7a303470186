/*
 * Looks up and removes INFO and per-sample FORMAT values of a record, and returns them as text.
 * Lookups never create an entry, and a failed one leaves the caller's string as it was.
 */
#include "algo/annotator/record_values.h"

namespace {

// Clearing first lets callers reuse one string across keys; a key with no values gives an empty
// text.
void join(const VCFRecord::Values& values, std::string& out) {
  out.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i];
  }
}

// The pointer refers into the record, so it is valid only until that key or sample is removed.
const VCFRecord::Values* findFormat(const VCFRecord& record, const std::string& sample, const char* key) {
  auto s = record.format.find(sample);
  if (s == record.format.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace

bool infoText(const VCFRecord& record, const char* key, std::string& out) {
  auto it = record.info.find(key);
  if (it == record.info.end()) return false;
  join(it->second, out);
  return true;
}

bool formatText(const VCFRecord& record, const std::string& sample, const char* key, std::string& out) {
  const VCFRecord::Values* values = findFormat(record, sample, key);
  if (!values) return false;
  join(*values, out);
  return true;
}

bool firstFormatValue(const VCFRecord& record, const std::string& sample, const char* key, std::string& out) {
  const VCFRecord::Values* values = findFormat(record, sample, key);
  if (!values || values->empty()) return false;
  out = values->front();
  return true;
}

void removeInfoKey(VCFRecord& record, const char* key) { record.info.erase(key); }

void removeFormatKey(VCFRecord& record, const std::string& sample, const char* key) {
  auto s = record.format.find(sample);
  // Using find keeps an unknown sample from gaining an empty entry.
  if (s != record.format.end()) s->second.erase(key);
}
