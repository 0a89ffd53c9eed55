#pragma once

#include <chrono>
#include <span>

#include "fixtures/sandbox_home.h"
#include "runner/extra_option.h"

// The suite's own options, declared to the runner beside its libtest ones:
// each is defined, defaulted and read in this one place.
namespace suite {

// --keep-sandbox and --leak-timeout, as the runner parses and lists them.
std::span<const runner::ExtraOption> options();

// --keep-sandbox, else FILE_DROP_KEEP_SANDBOX, else never.
fixtures::KeepSandbox keep_sandbox() noexcept;

// --leak-timeout, else fixtures::kDefaultLeakGrace.
std::chrono::milliseconds leak_timeout() noexcept;

}  // namespace suite
