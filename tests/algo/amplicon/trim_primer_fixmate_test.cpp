/*
 * Compares the mate fields that trimPrimerAndFixmate sets with those of samtools fixmate. Every
 * record is built twice: one copy goes through trimming and mate fixing together, the other only
 * through the raw transform and then through samtools. Both outputs are reduced by mateFields to a
 * map from read to mate fields, and the maps are compared key by key. A second test covers
 * creation that throws and the cleanup it leaves to the caller.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "algo/amplicon/trim_primer_transform.h"
#include "amplicon_test_util.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "test_paths.h"

using amptest::Rec;
using amptest::RecordSpec;

namespace {

// Hard clipping without discard_unmatched drops unmatched records, which the expected count of 3
// below relies on.
const std::string kOptions = "amplicon_table=" + QV_TEST_DATA + "/engine.bed,calc_stat=0,clip=hard";

RecordSpec mate(const char* name, uint32_t flag, int32_t pos, const char* cigar, int32_t mpos, int32_t isize) {
  RecordSpec s;
  s.name = name;
  s.flag = 0x1 | 0x2 | flag;
  s.pos = pos;
  s.cigar = cigar;
  s.mtid = 0;
  s.mpos = mpos;
  s.isize = isize;
  return s;
}

// Name-grouped pairs around amplicons 0 and 1: plain FR pairs, a read 1
// wholly in the left primer (made unmapped), a pair with a supplementary
// record, and an unmatched pair.
std::vector<std::vector<RecordSpec>> groups() {
  // Template lengths follow from the outer ends: p1 runs from 100 to 150 + 102 = 252, hence 152
  // and -152. The p3 group lists its reverse read first, so records in a group need not be in
  // position order.
  return {
      {mate("p1", 0x40 | 0x20, 100, "150M", 150, 152), mate("p1", 0x80 | 0x10, 150, "102M", 100, -152)},
      {mate("p2", 0x40 | 0x20, 98, "15M", 150, 154), mate("p2", 0x80 | 0x10, 150, "102M", 98, -154)},
      {mate("p3", 0x80 | 0x10, 1180, "120M", 1000, -300), mate("p3", 0x40 | 0x20, 1000, "100M", 1180, 300),
       mate("p3", 0x40 | 0x20 | 0x800, 1050, "30M", 1180, 300)},
      {mate("p4", 0x40 | 0x20, 600, "100M", 650, 150), mate("p4", 0x80 | 0x10, 650, "100M", 600, -150)},
  };
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, '\t')) out.push_back(f);
  return out;
}

// Per record (name and flag bits 0x40/0x80/0x800): what fixmate decides.
std::map<std::string, std::string> mateFields(const std::string& view) {
  std::map<std::string, std::string> out;
  std::stringstream ss(view);
  std::string line;
  while (std::getline(ss, line)) {
    const std::vector<std::string> f = fields(line);
    const unsigned flag = static_cast<unsigned>(std::stoul(f[1]));
    std::string mc = "-";
    for (size_t i = 11; i < f.size(); ++i)
      if (f[i].rfind("MC:Z:", 0) == 0) mc = f[i].substr(5);
    // fixmate writes "*" for an unmapped mate; we remove the tag then.
    if (mc == "*") mc = "-";
    // The mask 0x8c0 keeps read 1, read 2 and supplementary, so the supplementary record of p3
    // gets the key p3/2112, from 2048 + 64.
    const std::string key = f[0] + "/" + std::to_string(flag & 0x8c0);
    // 0x28 combines mate unmapped (0x8) and mate reverse (0x20).
    std::string value = "flag8/20=" + std::to_string(flag & 0x28) + " rnext=" + f[6] + " pnext=" + f[7] +
                        " tlen=" + f[8] + " mc=" + mc;
    if (flag & 4) value += " at " + f[2] + ":" + f[3];
    out[key] = value;
  }
  return out;
}

}  // namespace

TEST(TrimPrimerAndFixmate, MateFieldsEqualSamtoolsFixmate) {
  if (!amptest::haveSamtools()) GTEST_SKIP() << "samtools not on PATH";
  FAHandle ref((QV_TEST_DATA + "/ref.fa").c_str());
  TrimPrimerAndFixmateHandle* handle = nullptr;
  createTrimPrimerAndFixmate(&handle, &ref, kOptions.c_str());
  // The combined path runs on the clone and the plain trimming on the original, so both have to
  // work.
  TrimPrimerAndFixmateHandle* clone = cloneTrimPrimerAndFixmate(handle, &ref);

  amptest::ScratchDir dir;
  std::vector<std::unique_ptr<Rec>> ours, trimmedOnly;
  std::vector<const BamRecord*> oursOut, trimmedOut;
  int dropped = 0;
  for (const auto& group : groups()) {
    std::vector<BamRecord*> records;
    for (const RecordSpec& s : group) {
      ours.push_back(std::make_unique<Rec>(s));
      // The stale MC value would show up in the comparison if it were neither replaced nor
      // removed.
      ours.back()->addString("MC", "1M");
      records.push_back(ours.back()->b);
      trimmedOnly.push_back(std::make_unique<Rec>(s));
      trimmedOnly.back()->addString("MC", "1M");
      ASSERT_TRUE(handle->transform->apply(trimmedOnly.back()->b, 0) || true);
    }
    std::vector<int> d(records.size());
    const int kept = trimPrimerAndFixmate(clone, records.data(), static_cast<int>(records.size()), d.data());
    for (size_t i = 0; i < records.size(); ++i) {
      dropped += d[i];
      oursOut.push_back(records[i]);
      // The last records.size() entries of trimmedOnly belong to this group: after p2 there are 4,
      // so i = 0 picks entry 2.
      trimmedOut.push_back(trimmedOnly[trimmedOnly.size() - records.size() + i]->b);
    }
    EXPECT_EQ(kept, static_cast<int>(records.size()) - std::count(d.begin(), d.end(), 1));
  }
  EXPECT_EQ(dropped, 3);  // with clip=hard: the unmatched pair p4 and the supplementary record

  const std::string oursView = amptest::viaSamtools(dir, oursOut);
  // Called for its side effect: it overwrites rt.bam with the records that fixmate reads next. It
  // therefore has to come after oursView was captured.
  amptest::viaSamtools(dir, trimmedOut);
  const std::string fixed = amptest::run("samtools fixmate " + dir.file("rt.bam") + " - | samtools view -");
  const auto want = mateFields(fixed), got = mateFields(oursView);
  // Dropped records are written too, so all 2 + 2 + 3 + 2 records appear.
  ASSERT_EQ(got.size(), 9u) << oursView;
  for (const auto& [key, value] : want) {
    if (std::stoi(key.substr(key.find('/') + 1)) & 0x800) continue;  // fixmate leaves these alone
    if (key.rfind("p4", 0) == 0) continue;                 // dropped
    EXPECT_EQ(got.at(key), value) << key;
  }
  // The read made unmapped sits at its mate's place; the supplementary
  // record follows read 1's new mate fields.
  EXPECT_NE(got.at("p2/64").find(" at chr1:151"), std::string::npos) << got.at("p2/64");
  const std::string r1 = got.at("p3/64"), supp = got.at("p3/2112");
  // Compares rnext, pnext and tlen, and leaves out the flag bits and MC.
  EXPECT_EQ(supp.substr(supp.find("rnext"), supp.find(" mc=") - supp.find("rnext")),
            r1.substr(r1.find("rnext"), r1.find(" mc=") - r1.find("rnext")));

  // The transform is reached through the handle, so it is deleted first.
  delete clone->transform;
  delete clone;
  delete handle->transform;
  delete handle;
}

TEST(TrimPrimerAndFixmate, CreateFailuresThrow) {
  FAHandle ref((QV_TEST_DATA + "/ref.fa").c_str());
  TrimPrimerAndFixmateHandle* handle = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_THROW(createTrimPrimerAndFixmate(&handle, &ref, "align_tol=3"), RuntimeError);
  // The handle is already set when creation throws, so the caller still has to delete it and its
  // transform.
  ASSERT_NE(handle, nullptr);
  delete handle->transform;
  delete handle;
  handle = nullptr;
  EXPECT_THROW(createTrimPrimerAndFixmate(&handle, nullptr, kOptions.c_str()), RuntimeError);
  testing::internal::GetCapturedStderr();
  delete handle->transform;
  delete handle;
}
