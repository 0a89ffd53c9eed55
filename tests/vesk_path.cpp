#include <string>

#include "fixtures/sandbox_home.h"

namespace fixtures {

// FILE_DROP_VESK_PATH is fixed per suite executable by the build.
const std::string& vesk_path() {
  static const std::string path = FILE_DROP_VESK_PATH;
  return path;
}

}  // namespace fixtures
