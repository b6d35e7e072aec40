// The flush-only mode of the mappings (SetFlushOnlyMappings): the part that
// every back end shares. Internal to platform/mapping.
#pragma once
#include <cstdint>

namespace plat::detail {

// Whether a mapping made now is to be a copy of the file's bytes.
bool FlushOnlyMappings();
// A flush of such a copy: writes the pages of copy that differ from the
// system's view mapped into it, as far as the power allows (all of them
// before the cut, a torn choice at the cut, none after it).
void WriteChangedPages(const uint8_t* copy, uint8_t* mapped, int64_t size);

}  // namespace plat::detail
