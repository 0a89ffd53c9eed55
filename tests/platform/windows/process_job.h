#pragma once

#include <windows.h>

#include <vector>

#include "platform/run_record.h"
#include "win32/unique_handle.h"

// A job object per run: the child is put in it before it runs a single
// instruction, and every process it starts lands in it too (the job allows
// no breakaway). Ending the job ends them all; closing its last handle does
// as well, so the tools die with the suite whatever ends the suite.
namespace fixtures {

class RunJob {
 public:
  // An empty job that ends its processes when its last handle closes.
  // Returns false with the system's last error set.
  bool create() noexcept;
  bool assign(HANDLE process) noexcept;
  // Ends every process in the job with the exit code.
  void terminate(UINT exit_code) noexcept;
  // The processes in the job now, but `except`, each with the path of its
  // program (the best command-line text the system gives for another process).
  std::vector<LeakedProcess> processes(DWORD except) const;
  // Waits up to the timeout for the job to hold no process.
  bool empty_within(DWORD timeout_ms) const noexcept;

  void adopt(win32::Handle job) noexcept { job_ = std::move(job); }
  win32::Handle release() noexcept { return std::move(job_); }

 private:
  win32::Handle job_;
};

}  // namespace fixtures
