// GVCFWriter: reference blocks joined across part boundaries, the same body
// for any shard size, sharded partials with "#FGQB" lines merged back.
#include "readdata/gvcf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/scratch_dir.h"

namespace {

struct ContigData {
  std::string name;
  uint32_t length;
};
const std::vector<ContigData> kContigs = {{"chr1", 20000}, {"chr2", 8000}};
const std::string kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=8000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

// What a calling engine sees per position: a GQ band (-1: a variant site).
// From quietFrom on there are no reads: one band, no variant.
std::vector<int> siteBands(uint32_t length, unsigned seed, uint32_t quietFrom = UINT32_MAX) {
  std::vector<int> bands(length);
  uint32_t x = seed * 2654435761u + 7;
  auto next = [&](uint32_t bound) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % bound;
  };
  for (uint32_t p = 0; p < length;) {
    int band = static_cast<int>(next(3));
    for (uint32_t n = 1 + next(400); n > 0 && p < length; --n, ++p) bands[p] = next(300) == 0 ? -1 : band;
  }
  for (uint32_t p = quietFrom; p < length; ++p) bands[p] = 0;
  return bands;
}

const int kLo[] = {0, 10, 20};
const int kHi[] = {10, 20, 99};

// The items of one shard [s, e) the way an engine leaves them.
struct Item {
  bool variant;
  GQBlock block;
  uint32_t pos;
};

std::vector<Item> shardItems(const std::vector<int>& bands, uint32_t s, uint32_t e) {
  std::vector<Item> items;
  for (uint32_t p = s; p < e; ++p) {
    int b = bands[p];
    if (b < 0) {
      items.push_back({true, {}, p});
      continue;
    }
    if (items.empty() || items.back().variant || items.back().block.lo != kLo[b]) {
      Item it{false, {}, p};
      it.block.lo = kLo[b];
      it.block.hi = kHi[b];
      it.block.start = it.block.end = p;
      it.block.minPL = {0, kLo[b] + 1, 10 * kLo[b] + 30};
      items.push_back(it);
    }
    GQBlock& blk = items.back().block;
    blk.GQs.push_back(kLo[b] + static_cast<int>(p % 3));
    blk.DPs.push_back(10 + static_cast<int>(p % 7));
    blk.refs.push_back("ACGT"[p % 4]);
    blk.end = p + 1;
  }
  return items;
}

std::string variantLine(const std::string& contig, uint32_t p) {
  return contig + "\t" + std::to_string(p + 1) + "\t.\tA\tT,<NON_REF>\t50\t.\t.\tGT:DP:GQ:PL\t0/1:20:40:40,0,90,99,99,99\n";
}

// One shard through a part writer into the main writer.
void appendShard(GVCFWriter& w, const ScratchDir& dir, const std::string& contig, const std::vector<int>& bands,
                 uint32_t s, uint32_t e, int n) {
  std::vector<Item> items = shardItems(bands, s, e);
  GVCFWriter::Result result;
  size_t from = 0, to = items.size();
  if (!items.front().variant) {
    result.head = items.front().block;
    from = 1;
  } else {
    result.head.start = s + 1;  // a marker: the variant at s is taken
    result.head.end = s;
  }
  if (to > from && !items.back().variant) {
    result.tail = items.back().block;
    --to;
  } else if (to > from) {
    result.tail.start = items.back().pos + 1;
    result.tail.end = items.back().pos;
  } else {
    result.tail.start = result.tail.end = e;
  }
  std::string partPath = dir.file("part" + std::to_string(n));
  {
    std::unique_ptr<VCFWriter> part(w.create());
    auto* gpart = dynamic_cast<GVCFWriter*>(part.get());
    ASSERT_NE(gpart, nullptr);
    part->open(partPath.c_str());
    part->setContig(contig.c_str());
    for (size_t i = from; i < to; ++i) {
      if (items[i].variant) {
        std::string line = variantLine(contig, items[i].pos);
        ASSERT_EQ(part->out()->write(line.data(), static_cast<int64_t>(line.size())),
                  static_cast<int64_t>(line.size()));
        part->indexRecord(items[i].pos, items[i].pos + 1);
      } else {
        gpart->writeBlock(items[i].block, 0);
      }
    }
    part->flush(&result);
    part->close();
  }
  w.appendTempFile(&result, partPath.c_str());
  std::remove(partPath.c_str());
}

// A run over the given contigs cut into shards of shardSize.
void runShards(GVCFWriter& w, const ScratchDir& dir, const std::vector<ContigData>& contigs, uint32_t shardSize,
               uint32_t quietFrom = UINT32_MAX) {
  int n = 0;
  for (const ContigData& c : contigs) {
    std::vector<int> bands = siteBands(c.length, c.length, quietFrom);
    for (uint32_t s = 0; s < c.length; s += shardSize) appendShard(w, dir, c.name, bands, s, std::min(c.length, s + shardSize), n++);
  }
}

std::string content(const std::string& path) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  EXPECT_TRUE(in);
  std::string all;
  char buf[65536];
  for (int64_t k; (k = in->read(buf, sizeof buf)) > 0;) all.append(buf, k);
  return all;
}

std::string bodyOf(const std::string& text) {
  std::istringstream in(text);
  std::string body;
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("#")) body += line + "\n";
  return body;
}

// Every position of every contig is reported once, in order.
void expectTiled(const std::string& body) {
  std::istringstream in(body);
  std::string contig;
  uint32_t next = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string chrom, pos, id, ref, alt, qual, filter, info;
    f >> chrom >> pos >> id >> ref >> alt >> qual >> filter >> info;
    if (chrom != contig) {
      if (!contig.empty()) {
        EXPECT_EQ(next, contig == "chr1" ? 20000u : 8000u);
      }
      contig = chrom;
      next = 0;
    }
    ASSERT_EQ(static_cast<uint32_t>(std::stoul(pos)), next + 1) << line;
    next = info.starts_with("END=") ? static_cast<uint32_t>(std::stoul(info.substr(4))) : next + 1;
  }
  EXPECT_EQ(next, 8000u);
}

std::string unsharded(const ScratchDir& dir, const std::string& name, uint32_t shardSize, thread_coop* pool = nullptr,
                      uint32_t quietFrom = UINT32_MAX) {
  std::string path = dir.file(name);
  GVCFWriter w("echo", {"vcf", false, true, false});
  w.open(path.c_str());
  if (pool != nullptr) w.setAsync(pool);
  EXPECT_EQ(w.out()->write(kHeader.data(), static_cast<int64_t>(kHeader.size())), static_cast<int64_t>(kHeader.size()));
  runShards(w, dir, kContigs, shardSize, quietFrom);
  w.close();
  return content(path);
}

TEST(GVCFWriter, SameBodyForEveryShardSize) {
  ScratchDir dir;
  std::string whole = unsharded(dir, "whole.g.vcf", 1000000);
  EXPECT_EQ(whole.find("#FGQB"), std::string::npos);
  expectTiled(bodyOf(whole));
  EXPECT_EQ(unsharded(dir, "s1000.g.vcf", 1000), whole);
  EXPECT_EQ(unsharded(dir, "s7919.g.vcf", 7919), whole);
  EXPECT_EQ(unsharded(dir, "s97.g.vcf", 97), whole);
  EXPECT_EQ(bodyOf(unsharded(dir, "s7919.g.vcf.gz", 7919)), bodyOf(whole));
  thread_coop pool;
  pool.spawn([] {});
  pool.spawn([] {});
  std::string async = unsharded(dir, "async.g.vcf.gz", 1000, &pool);
  pool.join();
  EXPECT_EQ(bodyOf(async), bodyOf(whole));
}

// Partials of a sharded run (each a slice of the contigs) merged back.
struct Slice {
  const char* contig;
  uint32_t from, to;
};

std::vector<std::string> writePartials(const ScratchDir& dir, const std::vector<std::vector<Slice>>& layout,
                                       const char* ext, uint32_t quietFrom = UINT32_MAX) {
  std::vector<std::string> partials;
  int n = 0;
  for (size_t p = 0; p < layout.size(); ++p) {
    std::string path = dir.file("partial" + std::to_string(p) + ext);
    GVCFWriter w("echo", {"vcf", true, true, false});
    w.open(path.c_str());
    EXPECT_EQ(w.out()->write(kHeader.data(), static_cast<int64_t>(kHeader.size())),
              static_cast<int64_t>(kHeader.size()));
    for (const Slice& slice : layout[p]) {
      uint32_t length = std::string(slice.contig) == "chr1" ? 20000 : 8000;
      std::vector<int> bands = siteBands(length, length, quietFrom);
      for (uint32_t s = slice.from; s < slice.to; s += 1000)
        appendShard(w, dir, slice.contig, bands, s, std::min(slice.to, s + 1000), n++);
    }
    w.close();
    EXPECT_NE(content(path).find("\n#FGQB\t"), std::string::npos) << "partial " << p;
    partials.push_back(path);
  }
  return partials;
}

TEST(GVCFWriter, ShardedPartialsMergeToUnshardedOutput) {
  for (const char* ext : {".g.vcf", ".g.vcf.gz"}) {
    ScratchDir dir;
    std::string whole = unsharded(dir, std::string("whole") + ext, 1000000);
    // A partial that runs past the end of chr1 into chr2: chr1's head,
    // joined with the first partial's open block, comes before its records.
    std::vector<std::string> across =
        writePartials(dir, {{{"chr1", 0, 9001}}, {{"chr1", 9001, 20000}, {"chr2", 0, 3000}}, {{"chr2", 3000, 8000}}}, ext);
    GVCFWriter a("echo", {"vcf", false, true, false});
    std::string acrossPath = dir.file(std::string("across") + ext);
    a.open(acrossPath.c_str());
    for (const std::string& p : across) a.merge(p.c_str());
    a.close();
    EXPECT_EQ(content(acrossPath), whole) << ext;
    // Given in another order, the partials merge in reference order.
    GVCFWriter glob("echo", {"vcf", false, true, false});
    std::string globPath = dir.file(std::string("glob") + ext);
    glob.open(globPath.c_str());
    glob.mergeParts({across[2], across[0], across[1]});
    glob.close();
    EXPECT_EQ(content(globPath), whole) << ext;

    // chr1 split across two partials, chr2 in a third.
    std::vector<std::string> partials =
        writePartials(dir, {{{"chr1", 0, 9001}}, {{"chr1", 9001, 20000}}, {{"chr2", 0, 8000}}}, ext);
    std::string merged = dir.file(std::string("merged") + ext);
    GVCFWriter m("echo", {"vcf", false, true, false});
    m.open(merged.c_str());
    for (const std::string& p : partials) m.merge(p.c_str());
    m.close();
    EXPECT_EQ(content(merged), whole) << ext;

    // Out of order: chr2's partial first, then chr1's.
    GVCFWriter bad("echo", {"vcf", false, true, false});
    bad.open(dir.file(std::string("bad") + ext).c_str());
    bad.merge(partials[0].c_str());
    bad.merge(partials[2].c_str());
    try {
      bad.merge(partials[1].c_str());
      ADD_FAILURE() << "merged out of order";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: echo: Input file " + partials[1] + " out of order\n");
    }
    bad.close();
  }
}

// A shard without reads leaves a partial with no record, only its block in
// "#FGQB" lines; merged after other partials it still brings its positions.
TEST(GVCFWriter, RecordlessPartialsKeepTheirBlocks) {
  for (const char* ext : {".g.vcf", ".g.vcf.gz"}) {
    ScratchDir dir;
    std::string whole = unsharded(dir, std::string("whole") + ext, 1000000, nullptr, 12000);
    expectTiled(bodyOf(whole));
    std::vector<std::string> partials = writePartials(
        dir, {{{"chr1", 0, 12000}}, {{"chr1", 12000, 15000}}, {{"chr1", 15000, 20000}}, {{"chr2", 0, 8000}}}, ext,
        12000);
    for (int p : {1, 2}) EXPECT_EQ(bodyOf(content(partials[p])), "") << "partial " << p;
    std::string merged = dir.file(std::string("merged") + ext);
    GVCFWriter m("echo", {"vcf", false, true, false});
    m.open(merged.c_str());
    for (const std::string& p : partials) m.merge(p.c_str());
    m.close();
    EXPECT_EQ(bodyOf(content(merged)), bodyOf(whole)) << ext;
  }
}

// Partials whose contigs end without a record: a head-only piece of chr1
// (one block, kept as its head line for the join with the partial before)
// and a last contig with two blocks and no record, whose .tbi keeps no
// offsets at all. Merged, they give the unsharded body.
TEST(GVCFWriter, PartialsEndingWithoutRecordsMerge) {
  const uint32_t quiet = 19900;  // chr1's last positions: one band
  const std::vector<int> bands2 = siteBands(8000, 8000, quiet);
  uint32_t change = 1;
  while (bands2[change] == bands2[0]) ++change;
  ASSERT_LT(change, 6000u);
  for (uint32_t p = 0; p <= change + 1; ++p) ASSERT_GE(bands2[p], 0) << "a variant among chr2's first blocks";
  const uint32_t cut = change + 2;  // chr2 [0, cut): two blocks, no record
  for (const char* ext : {".g.vcf", ".g.vcf.gz"}) {
    ScratchDir dir;
    const std::string whole = unsharded(dir, std::string("whole") + ext, 1000000, nullptr, quiet);
    const std::vector<std::vector<std::vector<Slice>>> layouts = {
        {{{"chr1", 0, 19990}}, {{"chr1", 19990, 20000}, {"chr2", 0, cut}}, {{"chr2", cut, 8000}}},
        {{{"chr1", 0, 19995}}, {{"chr1", 19995, 20000}}, {{"chr2", 0, 8000}}},
    };
    for (size_t l = 0; l < layouts.size(); ++l) {
      std::vector<std::string> partials = writePartials(dir, layouts[l], ext, quiet);
      std::string merged = dir.file("merged" + std::to_string(l) + ext);
      GVCFWriter m("echo", {"vcf", false, true, false});
      m.open(merged.c_str());
      for (const std::string& p : partials) m.merge(p.c_str());
      m.close();
      EXPECT_EQ(bodyOf(content(merged)), bodyOf(whole)) << ext << " layout " << l;
    }
  }
}

// The variant records of a body, in order.
std::string variantsOf(const std::string& body) {
  std::istringstream in(body);
  std::string variants;
  for (std::string line; std::getline(in, line);)
    if (line.find("\t<NON_REF>\t") == std::string::npos) variants += line + "\n";
  return variants;
}

// Merging in groups (a merged file is final: its open blocks are records, it
// has no block lines) then merging the groups covers every position once
// and keeps every variant record, whichever parts were grouped. The joins
// at a group's edge may split a block where the one-step merge does not.
TEST(GVCFWriter, MergeOfMergedGroupsCoversEveryPosition) {
  const uint32_t quiet = 15000;  // chr1's cut at 17000 lies inside one long block
  for (const char* ext : {".g.vcf", ".g.vcf.gz"}) {
    ScratchDir dir;
    const std::string whole = bodyOf(unsharded(dir, std::string("whole") + ext, 1000000, nullptr, quiet));
    const std::vector<std::string> parts = writePartials(
        dir, {{{"chr1", 0, 9001}}, {{"chr1", 9001, 17000}}, {{"chr1", 17000, 20000}, {"chr2", 0, 8000}}}, ext, quiet);
    int n = 0;
    auto merge = [&](const std::vector<std::string>& inputs) {
      const std::string path = dir.file("m" + std::to_string(n++) + ext);
      GVCFWriter m("echo", {"vcf", false, true, false});
      m.open(path.c_str());
      m.mergeParts(inputs);
      m.close();
      return path;
    };
    const std::string oneStep = bodyOf(content(merge(parts)));
    ASSERT_EQ(variantsOf(oneStep), variantsOf(whole));
    // Each grouping: which parts form the first merged group, then the
    // merge of that group with the remaining parts in order.
    struct Grouping {
      const char* what;
      std::vector<size_t> group;
    };
    for (const Grouping& g : {Grouping{"the first part alone", {0}}, Grouping{"the first two", {0, 1}},
                              Grouping{"the last two", {1, 2}}, Grouping{"the middle part alone", {1}}}) {
      std::vector<std::string> grouped;
      for (size_t i : g.group) grouped.push_back(parts[i]);
      std::vector<std::string> inputs{merge(grouped)};
      for (size_t i = 0; i < parts.size(); ++i)
        if (std::find(g.group.begin(), g.group.end(), i) == g.group.end()) inputs.push_back(parts[i]);
      const std::string body = bodyOf(content(merge(inputs)));
      SCOPED_TRACE(std::string(ext) + ", " + g.what);
      expectTiled(body);
      EXPECT_EQ(variantsOf(body), variantsOf(oneStep));
    }
  }
}

// A file without block lines (a final output of a region, or another tool's)
// that does not start at its contig's start: merged, its first reference
// block keeps its own start.
TEST(GVCFWriter, MergeNotFromContigStartKeepsFirstBlock) {
  for (const char* ext : {".g.vcf", ".g.vcf.gz"}) {
    ScratchDir dir;
    const std::string region = dir.file(std::string("region") + ext);
    {
      GVCFWriter w("echo", {"vcf", false, true, false});
      w.open(region.c_str());
      ASSERT_EQ(w.out()->write(kHeader.data(), static_cast<int64_t>(kHeader.size())),
                static_cast<int64_t>(kHeader.size()));
      const std::vector<int> bands = siteBands(20000, 20000);
      int n = 0;
      for (uint32_t s = 5000; s < 20000; s += 1000) appendShard(w, dir, "chr1", bands, s, s + 1000, n++);
      w.close();
    }
    const std::string body = bodyOf(content(region));
    ASSERT_TRUE(body.starts_with("chr1\t5001\t.\t")) << body.substr(0, 100);
    std::string merged = dir.file(std::string("merged") + ext);
    GVCFWriter m("echo", {"vcf", false, true, false});
    m.open(merged.c_str());
    m.merge(region.c_str());
    m.close();
    EXPECT_EQ(bodyOf(content(merged)), body) << ext;
  }
}

GQBlock band(uint32_t start, uint32_t end, int lo, int hi, std::vector<int32_t> pl) {
  GQBlock b;
  b.lo = lo;
  b.hi = hi;
  b.start = start;
  b.end = end;
  b.GQs.assign(end - start, lo);
  b.DPs.assign(end - start, 12);
  b.refs.assign(end - start, 'G');
  b.minPL = std::move(pl);
  return b;
}

// Junctions of two shards without records in their parts.
TEST(GVCFWriter, JunctionsJoinOrSplit) {
  struct Case {
    GQBlock tail, head;
    std::string body;
  };
  std::vector<Case> cases = {
      {band(100, 200, 20, 30, {0, 25, 300}), band(200, 250, 20, 30, {0, 22, 310}),
       "chr1\t101\t.\tG\t<NON_REF>\t.\t.\tEND=250\tGT:DP:GQ:MIN_DP:PL\t0/0:12:22:12:0,22,300\n"},
      {band(100, 210, 20, 30, {0, 25, 300}), band(200, 250, 30, 40, {0, 35, 310}),
       "chr1\t101\t.\tG\t<NON_REF>\t.\t.\tEND=210\tGT:DP:GQ:MIN_DP:PL\t0/0:12:25:12:0,25,300\n"
       "chr1\t211\t.\tG\t<NON_REF>\t.\t.\tEND=250\tGT:DP:GQ:MIN_DP:PL\t0/0:12:35:12:0,35,310\n"},
      {band(100, 200, 20, 30, {0, 25, 300}), band(150, 180, 30, 40, {0, 35, 310}),
       "chr1\t101\t.\tG\t<NON_REF>\t.\t.\tEND=180\tGT:DP:GQ:MIN_DP:PL\t0/0:12:25:12:0,25,300\n"},
  };
  for (Case& c : cases) {
    ScratchDir dir;
    std::string path = dir.file("j.g.vcf");
    GVCFWriter w("echo", {"vcf", false, true, false});
    w.open(path.c_str());
    for (GQBlock* b : {&c.tail, &c.head}) {
      GVCFWriter::Result r;
      r.head.start = r.head.end = b == &c.tail ? 0 : b->end;
      r.tail = *b;
      if (b == &c.head) std::swap(r.head, r.tail);
      std::string part = dir.file("p");
      std::unique_ptr<VCFWriter> pw(w.create());
      pw->open(part.c_str());
      pw->setContig("chr1");
      pw->flush(&r);
      pw->close();
      w.appendTempFile(&r, part.c_str());
    }
    w.close();
    EXPECT_EQ(content(path), c.body);
  }
}

// The second part's first lines reach back into the open block of the first.
TEST(GVCFWriter, OverlapRepairAtPartStart) {
  struct Case {
    const char* what;
    GQBlock firstLine;  // a reference block record, or a variant when empty
    uint32_t variantAt;
    std::vector<std::string> starts;  // the output's lines begin so
  };
  std::vector<Case> cases = {
      {"a variant inside the open block cuts it", GQBlock(), 160,
       {"chr1\t101\t.\tG\t<NON_REF>\t.\t.\tEND=160\t", "chr1\t161\t.\tA\tT,<NON_REF>\t"}},
      {"a block from before extends it", band(90, 220, 20, 30, {0, 21, 300}), 230,
       {"chr1\t101\t.\tG\t<NON_REF>\t.\t.\tEND=220\t", "chr1\t231\t.\tA\tT,<NON_REF>\t"}},
  };
  for (Case& c : cases) {
    ScratchDir dir;
    std::string path = dir.file("o.g.vcf");
    GVCFWriter w("echo", {"vcf", false, true, false});
    w.open(path.c_str());
    {
      GVCFWriter::Result r;
      r.tail = band(100, 200, 20, 30, {0, 25, 300});
      std::string part = dir.file("p1");
      std::unique_ptr<VCFWriter> pw(w.create());
      pw->open(part.c_str());
      pw->setContig("chr1");
      pw->flush(&r);
      pw->close();
      w.appendTempFile(&r, part.c_str());
    }
    {
      GVCFWriter::Result r;
      r.head.start = r.head.end = 150;
      r.tail.start = c.variantAt + 1;  // the marker after the variant
      r.tail.end = c.variantAt;
      std::string part = dir.file("p2");
      std::unique_ptr<VCFWriter> pw(w.create());
      pw->open(part.c_str());
      pw->setContig("chr1");
      if (c.firstLine.start < c.firstLine.end) dynamic_cast<GVCFWriter&>(*pw).writeBlock(c.firstLine, 0);
      std::string line = variantLine("chr1", c.variantAt);
      ASSERT_EQ(pw->out()->write(line.data(), static_cast<int64_t>(line.size())), static_cast<int64_t>(line.size()));
      pw->indexRecord(c.variantAt, c.variantAt + 1);
      pw->flush(&r);
      pw->close();
      w.appendTempFile(&r, part.c_str());
    }
    w.close();
    std::istringstream out(content(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), c.starts.size()) << c.what;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.starts[i])) << c.what << ": " << lines[i];
  }
}

// A partial whose header differs from the others' (a run given another
// reference path, say) is the one named, in whichever place it is given,
// with its line that differs and a file it was compared with.
TEST(GVCFWriter, MergeOfPartsNamesTheOddHeader) {
  ScratchDir dir;
  std::vector<std::string> parts =
      writePartials(dir, {{{"chr1", 0, 9001}}, {{"chr1", 9001, 20000}}, {{"chr2", 0, 8000}}}, ".g.vcf");
  // One byte changed in place: the index still fits the text.
  std::string text = content(parts[0]);
  const size_t at = text.find("VCFv4.2");
  ASSERT_NE(at, std::string::npos);
  text[at + 6] = '3';
  {
    std::unique_ptr<IOHandle> out(openIOHandleByName(parts[0].c_str(), "w"));
    ASSERT_EQ(out->write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
    ASSERT_EQ(out->close(), 0);
  }
  const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
  for (const std::vector<size_t>& order : orders) {
    std::vector<std::string> given;
    for (size_t i : order) given.push_back(parts[i]);
    const std::string good = given[0] == parts[0] ? given[1] : given[0];
    GVCFWriter m("echo", {"vcf", false, true, false});
    m.open(dir.file("m.g.vcf").c_str());
    try {
      m.mergeParts(given);
      ADD_FAILURE() << "merged a part with another header";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: echo: Inconsistent header in file " + parts[0] +
                                           ": its line 1 `##fileformat=VCFv4.3` differs from line 1 "
                                           "`##fileformat=VCFv4.2` of file " +
                                           good + "\n");
    }
    m.closeAfterFailure(true);
  }
}

TEST(GVCFWriter, CorruptBlockLineIsRefused) {
  // Plain text, so that the edit keeps every offset of the index valid.
  for (const char* ext : {".g.vcf"}) {
    ScratchDir dir;
    std::string path = dir.file(std::string("partial") + ext);
    {
      GVCFWriter w("echo", {"vcf", true, true, false});
      w.open(path.c_str());
      ASSERT_EQ(w.out()->write(kHeader.data(), static_cast<int64_t>(kHeader.size())),
                static_cast<int64_t>(kHeader.size()));
      std::vector<int> bands = siteBands(20000, 20000);
      appendShard(w, dir, "chr1", bands, 0, 1000, 0);
      w.close();
    }
    // The head line's DP field no longer holds numbers.
    std::string text = content(path);
    size_t at = text.find("#FGQB\t");
    ASSERT_NE(at, std::string::npos);
    size_t dpField = at;
    for (int i = 0; i < 7; ++i) dpField = text.find('\t', dpField) + 1;
    text[dpField] = 'z';
    std::string broken = dir.file(std::string("broken") + ext);
    {
      std::unique_ptr<IOHandle> out(openIOHandleByName(broken.c_str(), "w"));
      ASSERT_EQ(out->write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
      ASSERT_EQ(out->close(), 0);
    }
    std::string index = std::string(ext).ends_with(".gz") ? ".tbi" : ".idx";
    std::filesystem::copy_file(path + index, broken + index);
    GVCFWriter m("echo", {"vcf", false, true, false});
    m.open(dir.file(std::string("m") + ext).c_str());
    try {
      m.merge(broken.c_str());
      ADD_FAILURE() << "merged a corrupt block line";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: echo: Invalid FGQB line format in file " + broken + " at line 5\n");
    }
    m.close();
  }
}

}  // namespace

// Plain VCFs (no block lines, as other tools cut them) that split one contig
// merge to every record of both.
TEST(GVCFWriter, PlainPartsOfOneContigKeepAllRecords) {
  for (const char* ext : {".vcf", ".vcf.gz"}) {
    ScratchDir dir;
    auto plain = [&](const std::string& name, std::vector<uint32_t> positions) {
      std::string path = dir.file(name + ext);
      VCFWriter w("echo");
      w.open(path.c_str());
      EXPECT_EQ(w.out()->write(kHeader.data(), static_cast<int64_t>(kHeader.size())),
                static_cast<int64_t>(kHeader.size()));
      w.setContig("chr1");
      for (uint32_t p : positions) {
        const std::string line = variantLine("chr1", p);
        EXPECT_EQ(w.out()->write(line.data(), static_cast<int64_t>(line.size())), static_cast<int64_t>(line.size()));
        w.indexRecord(p, p + 1);
      }
      w.close();
      return path;
    };
    const std::string a = plain("a", {99, 4999}), b = plain("b", {9999, 15000});
    GVCFWriter m("echo", {"vcf", false, true, false});
    const std::string merged = dir.file(std::string("m") + ext);
    m.open(merged.c_str());
    m.merge(a.c_str());
    m.merge(b.c_str());
    m.close();
    EXPECT_EQ(bodyOf(content(merged)), variantLine("chr1", 99) + variantLine("chr1", 4999) +
                                           variantLine("chr1", 9999) + variantLine("chr1", 15000))
        << ext;
  }
}
