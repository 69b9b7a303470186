/*
 * Hands read clips to the pair-HMM by index: read() fills a record with pointers into the read's
 * own arrays, moved on to the clip's query start, while the quality getters delegate to ReadClip
 * with the caller's buffer.
 */
#include "algo/vcall/read_clip_hmm_reads.h"

#include "algo/annotator/read_support.h"
#include "readdata/read/read.h"

PairHMMRead ReadClipHmmReads::read(size_t j) const {
  const ReadClip& c = clips_[j];
  Read* r = c.read;
  PairHMMRead out;
  out.name = r->name;
  out.bases = r->getSeq() + c.queryStart;
  out.quals = r->getQual() + c.queryStart;
  const char* bi = r->getBI();
  const char* bd = r->getBD();
  // Null stays null: adding queryStart first would make a missing array look present.
  out.bi = bi != nullptr ? bi + c.queryStart : nullptr;
  out.bd = bd != nullptr ? bd + c.queryStart : nullptr;
  out.length = c.length();
  out.refStart = c.refStart;
  out.refEnd = c.refEnd;
  out.mapQual = r->mapq;
  out.sampleIndex = readSampleNumber(*r);
  return out;
}

const uint8_t* ReadClipHmmReads::clipQuals(size_t j, uint8_t* buffer) const {
  return ReadClip::getQuals(buffer, clips_[j]);
}
const char* ReadClipHmmReads::clipInsQuals(size_t j, char* buffer) const {
  return ReadClip::getInsQuals(buffer, clips_[j]);
}
const char* ReadClipHmmReads::clipDelQuals(size_t j, char* buffer) const {
  return ReadClip::getDelQuals(buffer, clips_[j]);
}
