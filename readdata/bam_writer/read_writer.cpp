/*
 * Picks the writer for a type name and holds the state that the writer base classes start from.
 * BAM writers are built directly, while any other type goes to factories registered at run time.
 * Until both of those factories are registered, asking for such a type throws.
 */
#include "readdata/bam_writer/read_writer.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>

#include "base/exception.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/bam_writer/parallel_bam_writer.h"
#include "readdata/bamimpl/bam_index.h"

namespace {

CramWriterSupport cramSupportSlot{};
std::atomic<bool> cramSupportSet{false};

// Without the option the level is -1, which openBamOutput turns into plain "w". Text that is not a
// number gives 0, not -1.
int32_t levelFrom(const WriterOptions& options) {
  auto it = options.find("bam_compression");
  return it == options.end() ? -1 : std::atoi(it->second.c_str());
}

const CramWriterSupport& requireCram(const std::string& path, const std::string& type) {
  const CramWriterSupport* s = cramWriterSupport();
  if (!s)
    throw RuntimeError(formatErrorMessage("Cannot write %s as %s: CRAM support is not built yet\n", path.c_str(),
                                          type.c_str()));
  return *s;
}

}  // namespace

BamIndexData::BamIndexData() = default;
// The index data owns its builder, so a part's builder is freed along with the data.
BamIndexData::~BamIndexData() { delete builder; }

void addCramWriteOptions(const char* text, WriterOptions& options) {
  parseKeyValueMap(text, ",", "=", options);
  if (auto it = options.find("output_index_file"); it != options.end())
    noteRunFile("cram_write_options output_index_file=", it->second, kOutputFile);
}

ReadWriter::ReadWriter(const std::string& path, const WriterOptions& options)
    : path_(path), compressionLevel_(levelFrom(options)), options_(options) {}

ReadWriter::~ReadWriter() = default;

// Stores only the index choice. BamWriter::open calls this first and may then clear buildIndex_
// when there is no index path.
int ReadWriter::open(const char*, BamHeader*, int, int buildIndex) {
  buildIndex_ = buildIndex;
  return 0;
}

ReadWriter* ReadWriter::create(const std::string& path, FAHandle* reference, const WriterOptions& options,
                               const std::string& type) {
  // The comparison ignores case, so "BAM" matches too. The caller owns the returned writer.
  if (strcasecmp(type.c_str(), "bam") == 0) return new BamWriter(path, options);
  return requireCram(path, type).newWriter(path, reference, options);
}

ParallelReadWriter::ParallelReadWriter(const std::string& path, const WriterOptions& options)
    : path_(path), compressionLevel_(levelFrom(options)), options_(options) {}

ParallelReadWriter* ParallelReadWriter::create(const std::string& path, FAHandle* reference,
                                               const WriterOptions& options, const std::string& type) {
  if (strcasecmp(type.c_str(), "bam") == 0) return new ParallelBamWriter(path, options);
  return requireCram(path, type).newParallelWriter(path, reference, options);
}

void registerCramWriterSupport(const CramWriterSupport& support) {
  cramSupportSlot = support;
  // The flag is set after the slot is filled, so a reader that sees true finds the factories in
  // place. If either is null, support counts as absent.
  cramSupportSet.store(support.newWriter != nullptr && support.newParallelWriter != nullptr);
}

const CramWriterSupport* cramWriterSupport() { return cramSupportSet.load() ? &cramSupportSlot : nullptr; }
