#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "win32/unique_handle.h"

namespace fixtures {

// Reads a child's standard output and standard error, each on a thread of its
// own, into buffers of their own until end of file, so that the child never
// stops on a full pipe. A reader whose read fails hands back what it read.
//
// End of file comes once every holder of a pipe's writing end has closed it;
// the run ends its job before it finishes the capture, so that no process of
// the run can hold a pipe by then. A process outside the job could still hold
// one (a handle duplicated into it): finish() then cancels the blocked reads
// and, if the system does not let them go, leaves the readers behind.
class OutputCapture {
 public:
  // Throws std::system_error when the readers cannot be started.
  OutputCapture(win32::Handle standard_output, win32::Handle standard_error);
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  ~OutputCapture();

  // True once both readers have finished, waiting no later than the deadline.
  bool finished_by(std::chrono::steady_clock::time_point deadline) const;

  struct Streams {
    std::string standard_output;
    std::string standard_error;
    // Memory ran out while that stream was captured: its buffer was dropped
    // and the rest of the stream read and discarded, so the child never stalls.
    bool output_out_of_memory = false;
    bool error_out_of_memory = false;
  };
  // Waits for the readers (cancelling reads still blocked) and hands over
  // their buffers. Called once.
  Streams finish();

 private:
  struct Reader {
    win32::Handle source;
    win32::Handle thread;  // the reader's own thread, for CancelSynchronousIo
    std::string bytes;
    bool out_of_memory = false;
    bool done = false;  // guarded by State::mutex
  };
  // Shared with the readers, so that a reader left behind never outlives it.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Reader output;
    Reader error;
  };
  static void read(const std::shared_ptr<State>& state, Reader& reader) noexcept;
  void stop_and_join() noexcept;

  std::shared_ptr<State> state_;
  std::thread output_thread_;
  std::thread error_thread_;
};

}  // namespace fixtures
