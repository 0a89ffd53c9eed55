// faulty_vesk: keeps vesk's file-drop contract except for the one rule named
// by VESK_FAULT, so that each assertion of the suite can be made to fire.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <vector>

#include "effects.h"
#include "faults.h"
#include "invocation.h"
#include "plan.h"
#include "platform/system.h"
#include "report.h"

int main(int argc, char** argv) {
  faulty::platform::run_left_behind_process_if_one();
  // First, before this process opens anything of its own.
  const std::vector<int> fds = faulty::platform::own_descriptors();
  try {
    const char* fault_env = std::getenv("VESK_FAULT");
    const std::string fault = fault_env ? fault_env : "";
    const faulty::Invocation in = faulty::read_invocation(argc, argv);
    faulty::record_tool(in, fault, fds);
    faulty::Plan plan = faulty::sound_plan(in);
    if (!faulty::apply_fault(fault, in, plan)) {
      std::cerr << "faulty_vesk: unknown fault '" << fault << "'\n";
      return 70;
    }
    return faulty::carry_out(plan);
  } catch (const std::exception& error) {
    std::cerr << "faulty_vesk: " << error.what() << '\n';
    return 70;
  }
}
