// The somatic caller's haplotype BAM across shards: the windows of
// neighbouring regions overlap, so a shard's records may sort before the
// last ones of the shard before it; parts are queued on the main writer and
// written once no later shard can add a record before them.
#pragma once

#include <cstdint>
#include <string>

class HapBamWriter;

// Queues the records of the closed part file partPath (written for a shard
// of contig ending at shardEnd) on main, then writes the queued records that
// start before shardEnd - 100 (region windows reach 100 bases before their
// region, which starts inside its shard); records of an earlier contig are
// written first. Deletes the part. Throws RuntimeError "Failed to read ..."
// (the part is then kept) or "Failed to write to ...".
void queueHapBamPart(HapBamWriter& main, const char* partPath, const std::string& contig, uint32_t shardEnd,
                     std::string& lastContig);
