// Encoding side of the CRAM codec: BAM records queued into containers, and a
// container of queued records turned into a compression header, slice
// headers and compressed blocks.
#pragma once

#include <cstdint>

#include "readdata/bam_record.h"
#include "readdata/cram/cram_structs.h"

// Data-series ids; also the content ids of the external blocks they use.
enum CramSeriesId : int32_t {
  kSeriesCore = 0,
  kSeriesTags = 1,
  kSeriesEmbeddedRef = 10,
  kSeriesRN = 11, kSeriesQS, kSeriesIN, kSeriesSC, kSeriesBF, kSeriesCF, kSeriesAP, kSeriesRG, kSeriesMQ,
  kSeriesNS, kSeriesMF, kSeriesTS, kSeriesNP, kSeriesNF, kSeriesRL, kSeriesFN, kSeriesFC, kSeriesFP,
  kSeriesDL, kSeriesBA, kSeriesBS, kSeriesTL, kSeriesRI, kSeriesRS, kSeriesPD, kSeriesHC, kSeriesBB,
  kSeriesQQ, kSeriesTN,
  kSeriesRNLength = 40, kSeriesSCLength, kSeriesBBLength, kSeriesQQLength, kSeriesTC, kSeriesTM, kSeriesTV,
};

// Adds a record to the open container of a file being written, cutting
// slices and containers (a full container is encoded and written): 0 or -1.
[[nodiscard]] int cram_put_record(CramFd* fd, const BamRecord* b);
// Loads the reference bases of the run of records from record i on that
// share its reference (again when force is set; else only when none are
// held): 0, or -1 when a mapped run's bases cannot be fetched.
[[nodiscard]] int cram_load_container_ref(CramFd* fd, CramContainer* c, int32_t i, int force);
// Encodes one complete container, ready for the container writer: 0 or -1.
// Refused records print why and fail the container.
[[nodiscard]] int cram_encode_container(CramFd* fd, CramContainer* c);
// The slice header block of an encoded slice, or null.
CramBlock* cram_encode_slice_header(CramFd* fd, CramSlice* s);
// Gives an encoded container the file's running record counter and
// re-encodes its slice headers: 0 or -1.
[[nodiscard]] int cram_renumber_container(CramFd* fd, CramContainer* c);
// Releases the queued records and statistics of a container.
void cram_encode_state_free(CramEncodeState* state);
