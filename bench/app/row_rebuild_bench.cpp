// The queue list's row rebuild for queues of 100, 1,000 and 5,000 jobs,
// against a list that only counts what it is told to write:
//   BM_RowRebuildFirst:     every row made (an empty list filled).
//   BM_RowRebuildUnchanged: nothing changed since the last rebuild; the
//                           counter "cells" shows that nothing is rewritten.
//   BM_RowRebuildOneStatus: one job's status changed (the runner's tick);
//                           one cell is written.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "detect.h"
#include "library_startup.h"
#include "queue_list.h"

namespace {

struct CountingList : RowWriter {
  long cells = 0;
  void InsertRow(int, int) override {}
  void DeleteRow(int) override {}
  void SetText(int, int, const std::string &) override { ++cells; }
  void SetJobId(int, int) override {}
};

std::vector<CJob> MakeJobs(int n) {
  static const bool joined = [] {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("row_rebuild_bench." + std::to_string(getpid()))).string();
    setenv("WINCORVAD_ROOT", root.c_str(), 1);
    return CreateDynLinkLibraryEx();
  }();
  (void)joined;
  std::vector<CJob> jobs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    CJob &j = jobs[size_t(i)];
    j.m_nId = i + 1;
    j.m_nFileType = i % 2 ? kFileTypeTarga : kFileTypeTIFF;
    j.m_strName = "JOB" + std::to_string(i) + ".TGA";
    j.m_settings.SetDefault(14, j.m_nFileType);
  }
  return jobs;
}

void BM_RowRebuildFirst(benchmark::State &state) {
  const std::vector<CJob> jobs = MakeJobs(int(state.range(0)));
  CountingList list;
  for (auto _ : state) {
    QueueRows rows;
    rows.Rebuild(jobs, true, list);
  }
  state.counters["cells"] = benchmark::Counter(double(list.cells) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RowRebuildUnchanged(benchmark::State &state) {
  const std::vector<CJob> jobs = MakeJobs(int(state.range(0)));
  QueueRows rows;
  CountingList list;
  rows.Rebuild(jobs, true, list);
  list.cells = 0;
  for (auto _ : state) rows.Rebuild(jobs, true, list);
  state.counters["cells"] = benchmark::Counter(double(list.cells) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RowRebuildOneStatus(benchmark::State &state) {
  std::vector<CJob> jobs = MakeJobs(int(state.range(0)));
  QueueRows rows;
  CountingList list;
  rows.Rebuild(jobs, true, list);
  list.cells = 0;
  int flip = 0;
  for (auto _ : state) {
    jobs[jobs.size() / 2].m_nStatus = (++flip & 1) ? kJobPrinting : kJobWaiting;
    rows.Rebuild(jobs, true, list);
  }
  state.counters["cells"] = benchmark::Counter(double(list.cells) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_RowRebuildFirst)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowRebuildUnchanged)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowRebuildOneStatus)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
