// The host settings file of a fresh sandbox, made for an arbitrary tool path:
// valid JSON to a strict parser, of the shape
// {"env":{"VESK":...,"LIVE":...},"hooks":{}} in that order, whose two values
// decode to the path in settings form (backslashes as slashes; bytes that are
// not UTF-8 as U+FFFD, since JSON text holds nothing else) and that form with
// " live" after it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "check.h"
#include "fixtures/sandbox_home.h"
#include "reference_utf8.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::temp_dir("settings");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tool_path(fuzz::as_text(data, size));
  std::string text;
  {
    const fixtures::SandboxHome home = fixtures::make_sandbox_home_in(fuzz::temp_dir(), tool_path);
    std::ifstream file(home.path() / ".claude" / "settings.json", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  fuzz::check(fs::is_empty(fuzz::temp_dir()), "the released sandbox leaves nothing");

  std::string form = tool_path;
  for (char& c : form) {
    if (c == '\\') c = '/';
  }
  form = fuzz::reference_decode_lossy(form);

  nlohmann::ordered_json settings;
  try {
    settings = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    fuzz::violated("the settings file is valid JSON", fuzz::shown(text) + "\n" + error.what());
  }
  const nlohmann::ordered_json expected = {{"env", {{"VESK", form}, {"LIVE", form + " live"}}},
                                           {"hooks", nlohmann::ordered_json::object()}};
  fuzz::check(settings == expected, "the settings hold the path in settings form, in order",
              "path " + fuzz::shown(tool_path) + "\nfile " + fuzz::shown(text));
  // ordered_json compares in order, but say so plainly: VESK first, then LIVE.
  fuzz::check(settings.begin().key() == "env" && settings["env"].begin().key() == "VESK",
              "VESK comes before LIVE");
  return 0;
}
