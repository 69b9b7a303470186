// The settings block of the tumor/normal structural-variant caller: what the
// read pass (TNsv) and the SV core read, copied by value between them and the
// composite caller, which sets it field by field.
#pragma once

#include <cstdint>

struct TNsvParamBlock {
  // Read by the read pass.
  int32_t max_locus_gap = 0;           // clip junctions this close join one cluster
  int32_t min_read_support = 3;        // syn mode: reads a written position needs (more than)
  int32_t max_seq_padding = 150;
  int32_t min_mut_len = 10;            // shortest clip that can form a consensus
  int32_t init_min_read_support = 1;   // a cluster side and a consensus need more records than this
  // Read by the SV core.
  int32_t gaptolinit = 20;
  int32_t SVIntrusionThres = 10;       // reads that fix the intrusion length, when SVIntrusionThres_set
  int32_t MinSVSize = 150;
  int32_t MaxSVSize = 1000000;
  int32_t MinMutLen = 40;
  int32_t MinReadSupport = 8;
  int32_t InitMinMutLen = 70;
  int32_t InitMinReadSupport = 5;
  int32_t minMatchLen = 40;
  int32_t minReadPairSupport = 10;
  int32_t isize_margin = 500;
  int32_t min_mapQ = 6;                // pair evidence: lowest mapping quality (its low byte)
  int32_t syn_mode = 0;
  int32_t MinGap = -500;               // opposite-strand pairs this close or closer are abnormal
  int32_t MaxGap = 1000;               // and this far or farther
  int32_t pairend_mode = 1;
  int32_t core_min_read_support = -1000;  // below -999: automatic
  // Which of the composite caller's options were given.
  uint8_t min_mapQ_set = 0;
  uint8_t MaxSVSize_set = 0;
  uint8_t MinSVSize_set = 0;
  uint8_t SVIntrusionThres_set = 0;
  uint32_t read_flag_mask = 0x360604;        // drop mask of the reads fetched
  uint32_t read_flag_fixed_bits = 0x360204;  // bits the read_flag_mask option cannot change
};

// Twenty-five four-byte fields, copied as one block.
static_assert(sizeof(TNsvParamBlock) == 100);
