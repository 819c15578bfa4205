// Saving a page: newly imported pictures (compression is the work), and the
// same page once stored (copying is the work).
#include <sys/resource.h>

#include <cstring>
#include <memory>

#include "bench/cases.h"
#include "bench/fixtures.h"
#include "bench/floors.h"
#include "formats/page.h"
#include "formats/stream.h"

namespace quillane::bench {
namespace {

// Room for the whole page file, with a wide margin.
constexpr size_t kPageRoom = 16u << 20;

// The caller's output stream: reserved and touched once, emptied before each
// save, as a composer that saves again and again would hold it.
MemoryStream& OutputStream() {
  static MemoryStream out = [] {
    MemoryStream s;
    s.Reserve(kPageRoom);
    s.SetSize(kPageRoom);
    std::memset(s.data(), 0, kPageRoom);
    s.Clear();
    return s;
  }();
  return out;
}

// Page faults taken so far: first touches of fresh memory, which a virtual
// machine can make costly.
long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Each save takes a page whose pictures were all imported again just before.
void SaveNewPage(benchmark::State& state) {
  MemoryStream& out = OutputStream();
  std::unique_ptr<Page> page = NewImportedPage();
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ReimportPictures(*page);
    out.Clear();
    const long before = MinorFaults();
    state.ResumeTiming();
    WritePage(*page, out);
    state.PauseTiming();
    faults += MinorFaults() - before;
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults),
                                                benchmark::Counter::kAvgIterations);
}

void SaveNewPageFloor(benchmark::State& state) {
  const std::vector<Bitmap>& bitmaps = PageBitmaps();
  TouchedBuffer buffer(kPageRoom);
  FloorCompressor compressor;
  for (auto _ : state) {
    size_t used = 0;
    for (const Bitmap& b : bitmaps)
      used += compressor.Compress(b, buffer.span().subspan(used));
    benchmark::DoNotOptimize(used);
  }
}

void SaveStoredPage(benchmark::State& state) {
  std::unique_ptr<Page> page = NewStoredPage();
  MemoryStream& out = OutputStream();
  for (auto _ : state) {
    out.Clear();
    WritePage(*page, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// The page file's bytes as they lie in the page: directory, every picture's
// stream, link table, each copied once into one buffer.
void SaveStoredPageFloor(benchmark::State& state) {
  std::unique_ptr<Page> page = NewStoredPage();
  const std::vector<uint8_t>& file = PageFileBytes();
  TouchedBuffer buffer(kPageRoom);
  const size_t table_at = file.size() - kLinkTableSize;
  for (auto _ : state) {
    uint8_t* at = buffer.data();
    std::memcpy(at, file.data(), kPageDirectorySize);
    at += kPageDirectorySize;
    std::memcpy(at, page->Background.jpeg().data(), page->Background.jpeg().size());
    at += page->Background.jpeg().size();
    for (const Picture& slot : page->Slots) {
      std::memcpy(at, slot.jpeg().data(), slot.jpeg().size());
      at += slot.jpeg().size();
    }
    std::memcpy(at, file.data() + table_at, kLinkTableSize);
    benchmark::DoNotOptimize(buffer.data());
  }
}

}  // namespace

void RegisterPageCases(const RunMode& mode) {
  AddBenchmark(mode, "save_new_page", SaveNewPage);
  AddBenchmark(mode, "save_new_page_floor", SaveNewPageFloor);
  AddBenchmark(mode, "save_stored_page", SaveStoredPage);
  AddBenchmark(mode, "save_stored_page_floor", SaveStoredPageFloor);
  AddRow({"save a new page", "save_new_page", "save_new_page_floor", 1.10, {}});
  AddRow({"save a stored page", "save_stored_page", "save_stored_page_floor", 2.0, {}});
}

}  // namespace quillane::bench
