// Raw BAM headers made from SAM header text, for tests that merge headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

// A raw header whose reference list comes from the @SQ lines of its text, as
// a BAM writer would make it.
class RawHeader {
 public:
  explicit RawHeader(std::string text) : text_(std::move(text)) {
    size_t p = 0;
    while (p < text_.size()) {
      size_t e = text_.find('\n', p);
      std::string line = text_.substr(p, e == std::string::npos ? std::string::npos : e - p);
      p = e == std::string::npos ? text_.size() : e + 1;
      if (line.rfind("@SQ\t", 0) != 0) continue;
      std::string sn, ln;
      size_t f = 4;
      while (f <= line.size()) {
        size_t t = line.find('\t', f);
        std::string field = line.substr(f, t == std::string::npos ? std::string::npos : t - f);
        if (field.rfind("SN:", 0) == 0) sn = field.substr(3);
        if (field.rfind("LN:", 0) == 0) ln = field.substr(3);
        if (t == std::string::npos) break;
        f = t + 1;
      }
      if (sn.empty()) continue;
      names_.push_back(sn);
      lengths_.push_back(static_cast<uint32_t>(std::stoul(ln)));
    }
    for (std::string& n : names_) namePtrs_.push_back(n.data());
    header_.n_targets = static_cast<int32_t>(names_.size());
    header_.target_name = namePtrs_.data();
    header_.target_len = lengths_.data();
    header_.text = text_.data();
    header_.l_text = static_cast<uint32_t>(text_.size());
  }
  const BamHeader* get() const { return &header_; }

 private:
  std::string text_;
  std::vector<std::string> names_;
  std::vector<char*> namePtrs_;
  std::vector<uint32_t> lengths_;
  BamHeader header_{};
};
