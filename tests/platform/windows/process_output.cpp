#include "platform/windows/process_output.h"

#include <array>
#include <new>
#include <system_error>

namespace fixtures {
namespace {

constexpr DWORD kChunkBytes = 64 * 1024;
// How long finish() keeps cancelling a read that a process outside the run
// still feeds or blocks, before it leaves that reader behind.
constexpr int kCancelAttempts = 100;
constexpr auto kCancelPause = std::chrono::milliseconds(20);
// Before that, the readers are given this long to meet the end of their
// pipes by themselves: a cancelled read loses what would have come after it.
constexpr auto kNaturalEnd = std::chrono::milliseconds(200);

}  // namespace

OutputCapture::OutputCapture(win32::Handle standard_output, win32::Handle standard_error)
    : state_(std::make_shared<State>()) {
  state_->output.source = std::move(standard_output);
  state_->error.source = std::move(standard_error);
  output_thread_ = std::thread(&OutputCapture::read, state_, std::ref(state_->output));
  try {
    error_thread_ = std::thread(&OutputCapture::read, state_, std::ref(state_->error));
  } catch (...) {
    stop_and_join();
    throw;
  }
}

OutputCapture::~OutputCapture() {
  stop_and_join();
}

void OutputCapture::read(const std::shared_ptr<State>& state, Reader& reader) noexcept {
  HANDLE self = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                    THREAD_TERMINATE, FALSE, 0);
  {
    const std::lock_guard<std::mutex> guard(state->mutex);
    reader.thread.reset(self);
  }
  std::array<char, kChunkBytes> chunk;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(reader.source.get(), chunk.data(), kChunkBytes, &got, nullptr)) {
      break;  // end of file (broken pipe), a cancelled read or a failure: the stream ends here
    }
    if (got == 0) continue;
    if (reader.out_of_memory) continue;  // drained, so the writer never stalls
    try {
      reader.bytes.append(chunk.data(), got);
    } catch (const std::bad_alloc&) {
      reader.out_of_memory = true;
      std::string().swap(reader.bytes);
    }
  }
  const std::lock_guard<std::mutex> guard(state->mutex);
  reader.done = true;
  state->changed.notify_all();
}

bool OutputCapture::finished_by(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline,
                                    [&] { return state_->output.done && state_->error.done; });
}

void OutputCapture::stop_and_join() noexcept {
  if (!state_) return;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, kNaturalEnd,
                             [&] { return state_->output.done && state_->error.done; });
    for (int attempt = 0; attempt < kCancelAttempts; ++attempt) {
      if (state_->output.done && state_->error.done) break;
      // A read may begin just after a cancel: cancel again until the reader is out.
      for (Reader* reader : {&state_->output, &state_->error}) {
        if (!reader->done && reader->thread) ::CancelSynchronousIo(reader->thread.get());
      }
      state_->changed.wait_for(lock, kCancelPause);
    }
  }
  for (std::thread* thread : {&output_thread_, &error_thread_}) {
    if (!thread->joinable()) continue;
    const std::lock_guard<std::mutex> guard(state_->mutex);
    Reader& reader = thread == &output_thread_ ? state_->output : state_->error;
    if (reader.done) {
      thread->join();
    } else {
      thread->detach();  // it holds the state, which stays alive until it ends
    }
  }
}

OutputCapture::Streams OutputCapture::finish() {
  stop_and_join();
  Streams streams;
  const std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->output.done) {
    streams.standard_output = std::move(state_->output.bytes);
    streams.output_out_of_memory = state_->output.out_of_memory;
  }
  if (state_->error.done) {
    streams.standard_error = std::move(state_->error.bytes);
    streams.error_out_of_memory = state_->error.out_of_memory;
  }
  return streams;
}

}  // namespace fixtures
