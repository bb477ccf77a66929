#pragma once
// Whether the imaging facilities can be loaded. They always can in this
// build; the switch lets a program (and the tests) take the paths a tool
// follows when they cannot: a text chart instead of a PNG file, an error
// text instead of an image.

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::examples::imaging {

// Raised by `load_imaging` while the facilities are switched off.
class ImagingUnavailable : public common::Error {
 public:
  using common::Error::Error;
  const char* kind() const noexcept override { return "ImportError"; }
};

bool imaging_available() noexcept;
void set_imaging_available(bool available) noexcept;

// Whether the default font can be obtained; without it text is measured at a
// fixed 6 by 11 pixels a character.
bool default_font_available() noexcept;
void set_default_font_available(bool available) noexcept;

// ImagingUnavailable "No module named 'PIL'" while switched off.
void load_imaging();

}  // namespace tarn_agents::examples::imaging
