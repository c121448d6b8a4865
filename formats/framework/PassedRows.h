// Giving back the file pages of rows a reader has already decoded.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/framework/MemoryShare.h"

// Readers of uncompressed rows read them straight from the mapped file. Once a row is converted
// its file pages are not needed again, so they are given back a few megabytes at a time: a large
// file being read then does not stay in memory beside its decoded picture. The bytes stay
// readable (a later read maps them in again), so a reader that steps back loses nothing.
class PassedRows {
 public:
  // Rows of rowBytes each, stored one after another from byte start of source (may be null).
  PassedRows(const rgIMemoryShare* source, uint64_t start, uint64_t rowBytes)
      : source_(source), start_(start), discarded_(start), rowBytes_(rowBytes) {}
  // The first rows rows are done.
  void Done(uint32_t rows) { DoneTo(start_ + uint64_t{rows} * rowBytes_); }
  // Every byte before end is done (for data not laid out as one run of equal rows).
  void DoneTo(uint64_t end) {
    if (!source_ || end < discarded_ + kChunk || end > UINT32_MAX) return;
    source_->DiscardPages(static_cast<uint32_t>(discarded_),
                          static_cast<uint32_t>(end - discarded_));
    discarded_ = end;
  }

 private:
  static constexpr uint64_t kChunk = 4u << 20;
  const rgIMemoryShare* source_;
  uint64_t start_, discarded_;
  uint64_t rowBytes_;
};
