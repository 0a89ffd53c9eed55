#pragma once

// What the faulty tool needs of the system it runs on: its own process, its
// standard streams, and the leftovers a careless tool leaves (processes that
// outlive it, FIFOs, ending by a signal). What has no meaning on a system
// throws there, naming itself not available, and the tool ends with 70.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace faulty::platform {

// Runs the body of a process this tool left behind when this process is one
// (never returns then); returns at once otherwise. Called first in main.
void run_left_behind_process_if_one();

// The descriptors open in this process, read before anything else is opened.
std::vector<int> own_descriptors();

std::int64_t process_id();
std::int64_t parent_process_id();

void write_standard_output(std::string_view bytes);
void write_standard_error(std::string_view bytes);

void sleep_for(std::chrono::milliseconds span);

// Each returns the id of the process it left.
// A process that keeps the output pipes open for a minute after the tool has
// gone: in the tool's group, or in a session of its own.
std::int64_t leave_grandchild(bool own_session);
// A daemon (a session of its own, no pipes) that writes into $HOME after `delay`.
std::int64_t leave_daemon_writing_home(std::chrono::milliseconds delay);
// `setsid env -i sh -c SCRIPT`: nothing names the run it came from.
std::int64_t leave_daemon_without_environment(const std::string& script);

void make_fifo(const std::filesystem::path& path);

// The signal no process can catch, and raising a signal with its default
// action (which for that one ends the process).
int uncatchable_signal();
void end_by_signal(int signal);

}  // namespace faulty::platform
