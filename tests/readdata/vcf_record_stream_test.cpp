// Record streams: the merge of handles on the caller's thread and on a reader
// thread, its end, its errors and its early destruction.
#include "readdata/vcf_record_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_lines_fixture.h"

namespace {

struct Inputs {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(3);
  std::vector<std::unique_ptr<VcfHandle>> owned;
  std::vector<VcfHandle*> handles;
  std::string expected;

  // k sorted files cut from n lines.
  Inputs(int k, int n) {
    std::vector<vcflines::Line> lines = vcflines::shuffledLines(contigs, n);
    expected = vcflines::sortedBody(lines);
    for (int i = 0; i < k; ++i) {
      std::vector<vcflines::Line> part;
      for (size_t j = static_cast<size_t>(i); j < lines.size(); j += static_cast<size_t>(k)) part.push_back(lines[j]);
      add(vcflines::header(contigs) + vcflines::sortedBody(part));
    }
  }
  void add(const std::string& text) {
    std::string path = dir.file("in" + std::to_string(owned.size()) + ".vcf");
    spill(path, text);
    owned.emplace_back(new VcfHandle("stream", &contigs, path.c_str()));
    handles.push_back(owned.back().get());
  }
};

// The caller's holder, freed also when next throws.
struct Holder {
  VcfLine* line = nullptr;
  ~Holder() {
    if (line != nullptr) std::free(line->text);
    delete line;
  }
};

std::string drain(VcfRecordStream& s, int* count = nullptr) {
  std::string out;
  Holder holder;
  int n = 0;
  while (s.next(&holder.line) != 0) {
    out.append(holder.line->text, static_cast<size_t>(holder.line->len));
    ++n;
  }
  if (count != nullptr) *count = n;
  return out;
}

TEST(VcfRecordStream, MergesInLineOrder) {
  Inputs in(4, 20000);
  AggregateVcfRecordStream sync(in.handles);
  EXPECT_EQ(drain(sync), in.expected);
}

TEST(VcfRecordStream, AsyncMergesInLineOrder) {
  Inputs in(4, 20000);
  AsyncAggregateVcfRecordStream async(in.handles);
  EXPECT_EQ(drain(async), in.expected);
  VcfLine* holder = nullptr;
  EXPECT_EQ(async.next(&holder), 0);
}

TEST(VcfRecordStream, AsyncOverInputsWithoutLines) {
  Inputs in(0, 0);
  in.add("##fileformat=VCFv4.2\n");
  in.add("");
  AsyncAggregateVcfRecordStream async(in.handles);
  VcfLine* holder = nullptr;
  EXPECT_EQ(async.next(&holder), 0);
  EXPECT_EQ(async.next(&holder), 0);
  EXPECT_EQ(holder, nullptr);
}

TEST(VcfRecordStream, AsyncExactlyOneFullBuffer) {
  Inputs in(1, 5120);
  AsyncAggregateVcfRecordStream async(in.handles);
  int count = 0;
  EXPECT_EQ(drain(async, &count), in.expected);
  EXPECT_EQ(count, 5120);
}

// An error met on the reader thread reaches the consumer with its message.
TEST(VcfRecordStream, AsyncReaderErrorIsRaisedFromNext) {
  Inputs in(1, 0);
  // Good lines past the first batch, then a corrupted one.
  std::string text;
  for (int i = 1; text.size() < 2u * static_cast<size_t>(vcfMaxLen()); ++i)
    text += "chr1\t" + std::to_string(i) + "\t.\tA\tC\t50\tPASS\tDP=1\n";
  in.add(text + "chr1\t999999999\tbroken\n");
  AsyncAggregateVcfRecordStream async(in.handles);
  try {
    std::string got = drain(async);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("stream: " + in.owned.back()->path() + " is corrupted"), std::string::npos)
        << e.what();
  }
}

// Destroyed while the reader waits for a free buffer: no hang.
TEST(VcfRecordStream, AsyncDestroyedBeforeItsEnd) {
  for (int taken : {0, 1, 6000}) {
    Inputs in(2, 25000);  // more than the three buffers hold
    AsyncAggregateVcfRecordStream async(in.handles);
    VcfLine* holder = nullptr;
    for (int i = 0; i < taken; ++i) ASSERT_EQ(async.next(&holder), 1);
    if (holder != nullptr) std::free(holder->text);
    delete holder;
  }
}

TEST(VcfRecordStream, IteratorWithoutLineSinksToTheBottom) {
  Inputs in(1, 10);
  AggregateVcfRecordStream s(in.handles);
  VcfRecordStream::FetchState withLine(&s);
  ASSERT_TRUE(withLine.fetch());
  VcfRecordStream::FetchState ended(nullptr);
  VcfRecordStream::iterator a{&withLine}, none{&ended}, null{nullptr};
  EXPECT_TRUE(vcf_record_stream_iterator_cmp(none, a));
  EXPECT_FALSE(vcf_record_stream_iterator_cmp(a, none));
  EXPECT_FALSE(vcf_record_stream_iterator_cmp(none, null));
  EXPECT_FALSE(vcf_record_stream_iterator_cmp(null, none));
}

// The heap over several asynchronous streams, as the file merge uses it.
TEST(VcfRecordStream, StreamMergeHeap) {
  Inputs in(5, 15000);
  std::vector<std::unique_ptr<VcfRecordStream>> streams;
  streams.emplace_back(new AsyncAggregateVcfRecordStream({in.handles[0], in.handles[1], in.handles[2]}));
  streams.emplace_back(new AsyncAggregateVcfRecordStream({in.handles[3], in.handles[4]}));
  std::string out;
  {
    VcfStreamMerge heap({streams[0].get(), streams[1].get()});
    for (; !heap.empty(); heap.pop()) out.append(heap.top().text, static_cast<size_t>(heap.top().len));
  }
  EXPECT_EQ(out, in.expected);
}

}  // namespace
