// How much of a processor's buffers the journal may fill (the cap its
// TextAppenders are given).
#pragma once
#include <algorithm>
#include <cstdint>

#include "server/http/TextBuffer.h"
#include "server/http/Tpageprocessor.h"

namespace vostrel {

// How many bytes a journal operation may use of a buffer it was handed: the
// journal area of Response, the whole of Content, and for any other buffer
// the construction size that every processor buffer has at least.
inline int64_t JournalCapacity(const TPageProcessor& p, const char* buffer) {
  if (buffer != nullptr && buffer == p.Response) {
    return std::min<int64_t>(std::max<int32_t>(p.ResponseSize, 0), kJournalArea);
  }
  if (buffer != nullptr && buffer == p.Content) return std::max<int32_t>(p.ContentSize, 0);
  return kProcessorSize;
}

}  // namespace vostrel
