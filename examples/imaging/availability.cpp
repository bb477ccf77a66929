#include "examples/imaging/availability.hpp"

#include <atomic>

namespace tarn_agents::examples::imaging {

namespace {
std::atomic<bool> imaging_switch{true};
std::atomic<bool> font_switch{true};
}  // namespace

bool imaging_available() noexcept { return imaging_switch.load(); }
void set_imaging_available(bool available) noexcept { imaging_switch.store(available); }
bool default_font_available() noexcept { return font_switch.load(); }
void set_default_font_available(bool available) noexcept { font_switch.store(available); }

void load_imaging() {
  if (!imaging_available()) throw ImagingUnavailable("No module named 'PIL'");
}

}  // namespace tarn_agents::examples::imaging
