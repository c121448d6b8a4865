// rgJpegDecoder::Decode: the scan loop with its checks, the coefficient storage (one MCU, two MCU
// rows or the whole image), progress and cancel, and the band-parallel path for large sequential
// images (the calling thread entropy-decodes one MCU row while a task runs IDCT and output of the
// previous one).
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/foundation/CpuFeatures.h"
#include "core/pixel/ColorSpace.h"
#include "formats/codecs/jpeg/JpegDecoder.h"
#include "formats/framework/FileReader.h"
#include "platform/System.h"
#include "platform/Tasks.h"

namespace {

constexpr uint8_t kModelRgb = 0;
constexpr uint8_t kModelYCbCr = 3;

// Frees an aligned block when the decode ends.
struct AlignedBlock {
  void* p = nullptr;
  ~AlignedBlock() { plat::AlignedFree(p); }
};

// Everything a band chore needs, handed over by value.
struct JpegBand {
  int16_t* coef;          // the first MCU row's coefficients, the rows' one after another
  uint8_t* dst;           // the first MCU row's first destination byte
  int32_t mcuRows;        // MCU rows in the band
  int32_t mcusPerRow;
  int32_t blocksPerMcu;
  const rgJpegDecoder* decoder;
  size_t mcuStep;         // destination bytes per MCU
  bool deferredYCbCr;     // convert the band's rows from YCbCr afterwards
  size_t rowBytes;        // destination bytes of one MCU row (stride x rows)
};

// MCU rows per band chore, and chores in flight. The decoding thread entropy-decodes the next
// bands while earlier ones are put out elsewhere, and waits only for the oldest before it reuses
// its rows. With one row per chore and one chore in flight, a chore that no worker had taken up
// by the time the next row was decoded ran on the decoding thread itself: in a batch, where the
// next file is decoded while the last one is written, that was half of all chores, and the
// entropy decoding (which only this thread can do) waited for them.
// A very wide picture gets fewer rows per chore (down to one), so that the coefficients held
// stay within kJpegBandBudget bytes where they can: a header alone must not make the decoder
// hold many times a row's worth.
constexpr int32_t kJpegBandRows = 4;
constexpr int32_t kJpegBandSlots = 4;
constexpr size_t kJpegBandBudget = size_t{8} << 20;

int32_t JpegBandRows(size_t rowCoefBytes) {
  const size_t fit = kJpegBandBudget / (size_t{kJpegBandSlots} * rowCoefBytes);
  return static_cast<int32_t>(std::clamp<size_t>(fit, 1, kJpegBandRows));
}

// The chores in flight, each in a group of its own so that the oldest can be waited for alone.
struct JpegBandChores {
  plat::TaskGroup slot[kJpegBandSlots];
  void WaitAll() {
    for (plat::TaskGroup& g : slot) g.Wait();
  }
};

void DecodeJpegBand(const JpegBand& band) {
  const rgJpegDecoder& d = *band.decoder;
  int16_t* coef = band.coef;
  uint8_t* dst = band.dst;
  for (int32_t r = 0; r < band.mcuRows; ++r) {
    for (int32_t m = 0; m < band.mcusPerRow; ++m) {
      d.idctMcu_(d, coef);
      d.output_(d, dst, reinterpret_cast<const uint8_t*>(coef));
      coef += 64 * band.blocksPerMcu;
      dst += band.mcuStep;
    }
    dst += band.rowBytes - band.mcuStep * static_cast<size_t>(band.mcusPerRow);
  }
  if (band.deferredYCbCr)
    ConvertYCbCrRows(band.dst, band.rowBytes * static_cast<size_t>(band.mcuRows) / 4);
}

void RunJpegBandChore(plat::TaskGroup& group, const JpegBand& band) {
  group.Run([band] { DecodeJpegBand(band); });
}

}  // namespace

void rgJpegDecoder::ReportProgress(uint32_t done, uint32_t total) {
  if (!progress_ || total == 0) return;
  if (done > total) done = total;
  const uint32_t fraction = static_cast<uint32_t>(uint64_t{done} * 65536 / total);
  if (fraction < progressShown_) {
    done = static_cast<uint32_t>(std::min<uint64_t>(total, (uint64_t{progressShown_} * total + 65535) / 65536));
  } else {
    progressShown_ = fraction;
  }
  progress_->Progress(done, total);
}

// What one decode carries from phase to phase.
struct rgJpegDecoder::DecodeRun {
  // The caller's picture.
  uint8_t* dst = nullptr;
  uint32_t strideBytes = 0;
  uint32_t dstWidth = 0, dstHeight = 0;
  uint32_t flags = 0;
  bool oneEighth = false;
  // Geometry: the MCU grid, the pixels the MCUs cover, destination bytes per MCU and MCU row.
  int32_t mcusPerRow = 0, mcuRows = 0;
  uint32_t scale = 8;
  uint32_t outWidth = 0, outHeight = 0;
  size_t mcuStep = 0, rowStep = 0;
  AlignedBlock scratch;  // at one eighth: the MCUs' picture before it is clipped
  bool skipAcScans = false;
  // The coefficients, and the band-parallel path.
  bool band = false;
  bool deferredYCbCr = false;
  int32_t bandRows = 1;  // MCU rows per band chore (band path)
  AlignedBlock coefBlock;
  int16_t* coefBase = nullptr;
  std::optional<JpegBandChores> chores;
  int32_t bandSlot = 0;  // the buffer slot that the next band of MCU rows goes to
  // Progress.
  uint32_t total = 0, done = 0;
  // The outcome.
  EngineResult result = RG_OK;
  bool cancelled = false;
  bool wholeFrameConvert = false;  // band path with scans that do not hold every component
  uint32_t covered = 0;            // frame components written by sequential scans
  // A stream that ends or breaks off between scans leaves coefficients uncoded: the picture
  // is still put out from what there is, and reported incomplete. A progressive frame is
  // complete when every coefficient of every component has had a scan down to its last bit.
  bool incomplete = false;
  uint64_t finalBits[4] = {};
};

// Starts a row of MCUs in a scan loop: false (the run marked cancelled) when the abort flag is
// set, else reports the progress so far and counts the row's units as done.
bool rgJpegDecoder::BeginMcuRow(DecodeRun& run, uint32_t rowUnits) {
  if (IsAbortSet(cancel_)) {
    run.cancelled = true;
    return false;
  }
  ReportProgress(run.done, run.total);
  run.done += rowUnits;
  return true;
}

EngineResult rgJpegDecoder::Decode(uint8_t* dst, uint32_t bytesPerPixel, uint32_t strideBytes,
                                   bool oneEighth, rgIProgress* progress, const uint8_t* cancel,
                                   uint32_t dstWidth, uint32_t dstHeight, uint32_t flags) {
  if (!frameRead_ || nf_ < 1 || nf_ > 4) return RG_E_INVALIDARG;
  if (!dst || (bytesPerPixel != 1 && bytesPerPixel != 4) ||
      bytesPerPixel < static_cast<uint32_t>(nf_))
    return RG_E_INVALIDARG;
  if (!oneEighth && uint64_t{strideBytes} < uint64_t{paddedWidth_} * bytesPerPixel)
    return RG_E_INVALIDARG;

  DecodeRun run;
  run.dst = dst;
  run.strideBytes = strideBytes;
  run.dstWidth = dstWidth;
  run.dstHeight = dstHeight;
  run.flags = flags;
  run.oneEighth = oneEighth;
  // 1. to 3. Geometry, entropy setup, destination and IDCT.
  EngineResult r = BeginDecode(run, bytesPerPixel, progress, cancel);
  if (Failed(r)) return r;

  // The first scan header decides how progress is counted.
  if (!NextScan()) return RG_E_CORRUPT;
  if (scanCount_ == 0) return RG_E_CORRUPT;  // no scan at all: there is no picture

  // 4. to 6. The band-parallel path, the coefficient buffer and the progress total.
  r = PrepareCoefficients(run);
  if (Failed(r)) return r;

  // 7. Scan loop.
  RunScans(run);

  // 8. The last chore.
  if (run.chores) run.chores->WaitAll();

  // 9. The output pass, the clipping at one eighth, and whether the picture is complete.
  return FinishDecode(run);
}

// Every sampling factor must divide the largest; the entropy decoder and the IDCT are chosen,
// and the destination is set up (at one eighth a private buffer the picture is clipped from).
EngineResult rgJpegDecoder::BeginDecode(DecodeRun& run, uint32_t bytesPerPixel,
                                        rgIProgress* progress, const uint8_t* cancel) {
  // 1. Geometry; every sampling factor must divide the largest.
  for (int i = 0; i < nf_; ++i) {
    if (hMax_ % comp_[i].h != 0 || vMax_ % comp_[i].v != 0) return RG_E_UNSUPPORTED;
  }
  // 2. Entropy setup.
  if (differential_) return RG_E_UNSUPPORTED;
  if (arithmetic_) {
    SetupArithmeticDecoding(*this);
  } else {
    SetupHuffmanDecoding(*this);
  }
  const bool oneEighth = run.oneEighth;
  oneEighth_ = oneEighth;
  bytesPerPixel_ = bytesPerPixel;
  progress_ = progress;
  progressShown_ = 0;
  cancel_ = cancel;
  scanCount_ = 0;
  dataShort_ = false;

  run.mcusPerRow = static_cast<int32_t>(paddedWidth_ / (8u * hMax_));
  run.mcuRows = static_cast<int32_t>(paddedHeight_ / (8u * vMax_));
  run.scale = oneEighth ? 1 : 8;
  run.outWidth = paddedWidth_ / 8 * run.scale;   // pixels the MCUs cover
  run.outHeight = paddedHeight_ / 8 * run.scale;

  // At one eighth the MCUs are written into a private buffer and clipped to the caller's size.
  if (oneEighth) {
    stride_ = (run.outWidth * bytesPerPixel + 15) & ~15u;
    run.scratch.p = plat::AlignedAlloc(size_t{stride_} * run.outHeight + 16, 16);
    if (!run.scratch.p) return RG_E_OUTOFMEMORY;
    std::memset(run.scratch.p, 0, size_t{stride_} * run.outHeight);
    dst_ = static_cast<uint8_t*>(run.scratch.p);
  } else {
    stride_ = run.strideBytes;
    dst_ = run.dst;
  }
  run.mcuStep = size_t{bytesPerPixel} * run.scale * hMax_;
  run.rowStep = size_t{stride_} * run.scale * vMax_;

  // 3. IDCT.
  idctMcu_ = SelectJpegIdct(oneEighth);
  idctBlock_ = SelectJpegIdctBlock(oneEighth);

  // At one eighth only the DC terms of a progressive frame reach the picture, so its AC scans
  // can be passed over unread, but only in a stream that ends with its EOI: in one that is cut,
  // the AC scans are decoded as at full size (a refinement scan needs the scans before it), so
  // that coefficients the data no longer hold are reported.
  run.skipAcScans = progressive_ && oneEighth && end_ - begin_ >= 2 && end_[-2] == 0xFF &&
                    end_[-1] == 0xD9;
  return RG_OK;
}

// Whether the band-parallel path is taken and where YCbCr is converted, the coefficient buffer
// (one MCU, the band slots' rows, or the whole progressive frame) and the progress total.
EngineResult rgJpegDecoder::PrepareCoefficients(DecodeRun& run) {
  // 4. Band-parallel path.
  run.band = !progressive_ && ParallelNesting.load(std::memory_order_acquire) == 0 &&
             nf_ * run.mcusPerRow >= 256 && run.mcuRows >= 32;
  // YCbCr is converted by the decoder on the band path (each band by its chore) and when the
  // caller asks for it (each MCU row right after its output).
  if ((run.band || (run.flags & kJpegConvertYCbCr)) && colorModel_ == kModelYCbCr &&
      bytesPerPixel_ == 4)
    run.deferredYCbCr = true;

  // 5. Coefficient buffer.
  const size_t blockBytes = 128;
  const size_t mcuBytes = blockBytes * static_cast<size_t>(frameBlocks_);
  size_t coefSize;
  if (progressive_) {
    coefSize = mcuBytes * static_cast<size_t>(run.mcusPerRow) * static_cast<size_t>(run.mcuRows);
  } else if (run.band) {
    const size_t rowCoefBytes = mcuBytes * static_cast<size_t>(run.mcusPerRow);
    run.bandRows = JpegBandRows(rowCoefBytes);
    coefSize = size_t{kJpegBandSlots} * static_cast<size_t>(run.bandRows) * rowCoefBytes;
  } else {
    coefSize = mcuBytes;
  }
  // A progressive frame keeps every coefficient: a header that asks for more than the memory
  // there is (a hostile size) is refused before anything is touched.
  if (progressive_) {
    const uint64_t available = plat::AvailablePhysicalMemory();
    if (available != 0 && coefSize > available) return RG_E_OUTOFMEMORY;
  }
  run.coefBlock.p = plat::AlignedAlloc(coefSize + 64, 16);
  if (!run.coefBlock.p) return RG_E_OUTOFMEMORY;
  if (progressive_) std::memset(run.coefBlock.p, 0, coefSize);
  if (run.deferredYCbCr) colorModel_ = kModelRgb;
  run.coefBase = static_cast<int16_t*>(run.coefBlock.p);

  // 6. Progress: every scan adds Ns x unit per MCU row; the components of a sequential frame add
  // up to Nf x 512 per row, those of a progressive frame to about the same, and the output pass
  // of a progressive frame fills the second half.
  const uint32_t passes = progressive_ ? 2 : 1;
  run.total = passes * static_cast<uint32_t>(nf_) * static_cast<uint32_t>(run.mcuRows) * 512;
  run.done = 0;

  if (run.band) run.chores.emplace();
  return RG_OK;
}

// The scans in turn, from the one whose header has been read, until the frame is complete, the
// data end, a scan breaks off or the decode is cancelled.
void rgJpegDecoder::RunScans(DecodeRun& run) {
  for (;;) {
    if (scanCount_ == 0) break;  // EOI

    if (progressive_ && !ProgressiveScanIsValid()) {
      run.incomplete = true;
      break;
    }
    if (!startScan_(*this)) {
      run.incomplete = true;
      break;
    }
    if (progressive_ && al_ == 0) {
      const uint64_t band = (se_ == 63 ? ~uint64_t{0} : (uint64_t{1} << (se_ + 1)) - 1) &
                            ~((uint64_t{1} << ss_) - 1);
      for (int i = 0; i < ns_; ++i) run.finalBits[scanComp_[i]->index] |= band;
    }
    if (IsAbortSet(cancel_)) {
      run.cancelled = true;
      break;
    }

    // The scan's MCU: the blocks of its components in scan order.
    int32_t blocks = 0;
    if (!SetScanMcu(&blocks)) {
      run.result = RG_E_CORRUPT;
      break;
    }

    uint32_t unit = 512;
    if (progressive_) {
      const int32_t a = ah_ == 0 ? 8 : ah_;
      unit = static_cast<uint32_t>((se_ - ss_ + 1) * std::max(a - al_, 0));
    }
    const uint32_t rowUnits = static_cast<uint32_t>(ns_) * unit;

    const bool singleComponent = ns_ == 1 && nf_ > 1;
    bool stop = false;
    if (run.skipAcScans && ss_ > 0) {
      // At one eighth only DC terms reach the picture: AC scans are passed over (the marker
      // layer skips their data).
      for (int32_t row = 0; row < run.mcuRows; ++row) {
        ReportProgress(run.done, run.total);
        run.done += rowUnits;
      }
    } else if (singleComponent || (progressive_ && ns_ == 1)) {
      stop = DecodeComponentScan(run, rowUnits);
    } else if (progressive_) {
      stop = DecodeProgressiveMcuScan(run, blocks, rowUnits);
    } else {
      stop = DecodeSequentialScan(run, blocks, rowUnits);
    }

    endScan_(*this);
    if (stop && !run.cancelled) run.incomplete = true;
    if (run.cancelled || stop) break;
    if (!progressive_ && ns_ == nf_) break;
    if (pos_ >= end_) break;
    if (!NextScan()) {
      run.incomplete = true;
      break;
    }
  }
}

// The spectral selection and successive approximation of a progressive scan are ones the
// format allows.
bool rgJpegDecoder::ProgressiveScanIsValid() const {
  bool ok = true;
  if (ss_ == 0) {
    if (se_ != 0) ok = false;
  } else if (ss_ > se_ || se_ >= 64 || ns_ != 1) {
    ok = false;
  }
  if (ah_ != 0 && al_ + 1 != ah_) ok = false;
  if (al_ >= 14) ok = false;
  return ok;
}

// The scan component of each block of the scan's MCU; false when the MCU holds more blocks than
// the format allows.
bool rgJpegDecoder::SetScanMcu(int32_t* blocks) {
  int32_t b = 0;
  for (int i = 0; i < ns_; ++i) {
    for (int k = 0; k < scanComp_[i]->blocksPerMcu; ++k) {
      if (b >= 24) return false;
      mcuMembership_[b++] = static_cast<uint8_t>(i);
    }
  }
  mcuBlocks_ = b;
  *blocks = b;
  return true;
}

// A scan of one component: its own blocks only, ceil(Xi / 8) x ceil(Yi / 8), in raster order,
// into the frame's coefficients (progressive) or put out block by block. True when it stopped
// (the data broke off, or the decode was cancelled).
bool rgJpegDecoder::DecodeComponentScan(DecodeRun& run, uint32_t rowUnits) {
  const int32_t mcuRows = run.mcuRows, mcusPerRow = run.mcusPerRow;
  const uint32_t scale = run.scale;
  int16_t* const coefBase = run.coefBase;
  bool stop = false;
  JpegComponent& c = *scanComp_[0];
  const uint64_t xi = (uint64_t{width_} * c.h + hMax_ - 1) / hMax_;
  const uint64_t yi = (uint64_t{height_} * c.v + vMax_ - 1) / vMax_;
  const int32_t bw = static_cast<int32_t>((xi + 7) / 8);
  const int32_t bh = static_cast<int32_t>((yi + 7) / 8);
  mcuMembership_[0] = 0;
  const int rx = hMax_ / c.h;
  const int ry = vMax_ / c.v;
  const uint16_t* q = quant_ + 64 * c.tq;
  int16_t* one = coefBase;  // sequential: a one-block buffer, output at once
  for (int32_t row = 0; row < mcuRows && !stop; ++row) {
    if (!BeginMcuRow(run, rowUnits)) {
      stop = true;
      break;
    }
    for (int v = 0; v < c.v && !stop; ++v) {
      const int32_t by = row * c.v + v;
      if (by >= bh) break;
      for (int32_t bx = 0; bx < bw; ++bx) {
        if (progressive_) {
          const int32_t mcol = bx / c.h;
          const int32_t h = bx % c.h;
          int16_t* blk = coefBase + ((static_cast<size_t>(row) * mcusPerRow + mcol) *
                                         frameBlocks_ +
                                     c.firstBlock + v * c.h + h) *
                                        64;
          // The blocks of one component lie an MCU apart: fetch the next one early.
          const int16_t* next = blk + (h + 1 < c.h ? 64 : (frameBlocks_ - h) * 64);
          __builtin_prefetch(next);
          __builtin_prefetch(next + 32);
          if (!decodeMcu_(*this, blk, 1)) {
            stop = true;
            break;
          }
        } else {
          if (!decodeMcu_(*this, one, 1)) {
            stop = true;
            break;
          }
          uint8_t* samples = reinterpret_cast<uint8_t*>(one);
          idctBlock_(one, q, samples);
          uint8_t* p = dst_ + static_cast<size_t>(by) * scale * ry * stride_ +
                       static_cast<size_t>(bx) * scale * rx * bytesPerPixel_;
          JpegOutputBlock(*this, p, samples, c.index, rx, ry);
        }
      }
    }
  }
  if (!progressive_ && !stop) {
    // The padding right of and below the component's own blocks holds no coded data: it
    // gets the samples of zero coefficients.
    const uint32_t coveredW = std::min(run.outWidth, static_cast<uint32_t>(bw) * scale * rx);
    const uint32_t coveredH = std::min(run.outHeight, static_cast<uint32_t>(bh) * scale * ry);
    for (uint32_t y = 0; y < run.outHeight; ++y) {
      uint8_t* p = dst_ + size_t{y} * stride_ + c.index;
      for (uint32_t x = (y < coveredH ? coveredW : 0); x < run.outWidth; ++x)
        p[size_t{x} * bytesPerPixel_] = 128;
    }
  }
  if (!progressive_) {
    run.covered |= 1u << c.index;
    if (run.deferredYCbCr) run.wholeFrameConvert = true;
  }
  return stop;
}

// A progressive scan of several components (DC scans): each MCU in turn into the frame's
// coefficients. True when it stopped.
bool rgJpegDecoder::DecodeProgressiveMcuScan(DecodeRun& run, int32_t blocks, uint32_t rowUnits) {
  const int32_t mcusPerRow = run.mcusPerRow;
  bool stop = false;
  // Their blocks are contiguous in the frame's MCU when the components follow one another in
  // the frame.
  bool contiguous = true;
  for (int i = 1; i < ns_; ++i)
    if (scanComp_[i]->index != scanComp_[i - 1]->index + 1) contiguous = false;
  alignas(16) int16_t temp[24 * 64];
  for (int32_t row = 0; row < run.mcuRows && !stop; ++row) {
    if (!BeginMcuRow(run, rowUnits)) {
      stop = true;
      break;
    }
    for (int32_t col = 0; col < mcusPerRow; ++col) {
      int16_t* mcu = run.coefBase + (static_cast<size_t>(row) * mcusPerRow + col) * frameBlocks_ * 64;
      if (contiguous) {
        if (!decodeMcu_(*this, mcu + scanComp_[0]->firstBlock * 64, blocks)) {
          stop = true;
          break;
        }
      } else {
        int32_t b = 0;
        for (int i = 0; i < ns_; ++i)
          for (int k = 0; k < scanComp_[i]->blocksPerMcu; ++k, ++b)
            std::memcpy(temp + 64 * b, mcu + (scanComp_[i]->firstBlock + k) * 64, 128);
        const bool ok = decodeMcu_(*this, temp, blocks);
        b = 0;
        for (int i = 0; i < ns_; ++i)
          for (int k = 0; k < scanComp_[i]->blocksPerMcu; ++k, ++b)
            std::memcpy(mcu + (scanComp_[i]->firstBlock + k) * 64, temp + 64 * b, 128);
        if (!ok) {
          stop = true;
          break;
        }
      }
    }
  }
  return stop;
}

// A sequential scan on the frame's MCU grid (every component, or several of them): each MCU
// row decoded and put out, or on the band path handed to chores in bands. True when it stopped.
bool rgJpegDecoder::DecodeSequentialScan(DecodeRun& run, int32_t blocks, uint32_t rowUnits) {
  const int32_t mcusPerRow = run.mcusPerRow;
  int16_t* const coefBase = run.coefBase;
  bool stop = false;
  outLayout_.count = ns_;
  int32_t b = 0;
  for (int i = 0; i < ns_; ++i) {
    const JpegComponent& c = *scanComp_[i];
    outLayout_.comp[i] = c.index;
    outLayout_.firstBlock[i] = b;
    outLayout_.h[i] = c.h;
    outLayout_.v[i] = c.v;
    for (int k = 0; k < c.blocksPerMcu; ++k) blockQuant_[b + k] = quant_ + 64 * c.tq;
    b += c.blocksPerMcu;
  }
  idctBlocks_ = b;
  output_ = SelectJpegOutput(*this);
  const bool bandScan = run.band && ns_ == nf_;
  if (ns_ != nf_ && run.deferredYCbCr) run.wholeFrameConvert = true;
  // Band path: MCU rows are entropy-decoded into one slot of the buffer while chores put
  // out the rows of the others.
  const size_t rowCoefs = static_cast<size_t>(mcusPerRow) * frameBlocks_ * 64;
  int32_t bandFirst = 0, bandCount = 0;  // rows decoded and not yet handed to a chore
  const auto handOverBand = [&] {
    if (bandCount == 0) return;
    JpegBand rec{coefBase + static_cast<size_t>(run.bandSlot) * run.bandRows * rowCoefs,
                 dst_ + static_cast<size_t>(bandFirst) * run.rowStep,
                 bandCount,
                 mcusPerRow,
                 frameBlocks_,
                 this,
                 run.mcuStep,
                 run.deferredYCbCr && !run.wholeFrameConvert,
                 run.rowStep};
    RunJpegBandChore(run.chores->slot[run.bandSlot], rec);
    run.bandSlot = (run.bandSlot + 1) % kJpegBandSlots;
    bandCount = 0;
  };
  for (int32_t row = 0; row < run.mcuRows && !stop; ++row) {
    if (!BeginMcuRow(run, rowUnits)) {
      stop = true;
      break;
    }
    uint8_t* drow = dst_ + static_cast<size_t>(row) * run.rowStep;
    if (bandScan) {
      if (bandCount == 0) {
        // The slot's last chore ends before its rows are overwritten.
        run.chores->slot[run.bandSlot].Wait();
        bandFirst = row;
      }
      int16_t* coef =
          coefBase + (static_cast<size_t>(run.bandSlot) * run.bandRows + bandCount) * rowCoefs;
      for (int32_t col = 0; col < mcusPerRow; ++col, coef += frameBlocks_ * 64) {
        if (!decodeMcu_(*this, coef, blocks)) {
          stop = true;
          break;
        }
      }
      if (stop) break;  // the row is incomplete: the rows before it are put out below
      if (++bandCount == run.bandRows) handOverBand();
    } else {
      uint8_t* p = drow;
      for (int32_t col = 0; col < mcusPerRow; ++col, p += run.mcuStep) {
        if (!decodeMcu_(*this, coefBase, blocks)) {
          stop = true;
          break;
        }
        idctMcu_(*this, coefBase);
        output_(*this, p, reinterpret_cast<const uint8_t*>(coefBase));
      }
      if (run.deferredYCbCr && !run.wholeFrameConvert) ConvertYCbCrRows(drow, run.rowStep / 4);
    }
  }
  if (bandScan) handOverBand();
  if (run.chores) run.chores->WaitAll();
  for (int i = 0; i < ns_; ++i) run.covered |= 1u << scanComp_[i]->index;
  return stop;
}

// After the scans: a progressive frame's output pass, or the samples of components no scan
// delivered; the one-eighth picture clipped to the caller's image; the last progress; and the
// result, 0x80040208 when the picture is incomplete.
EngineResult rgJpegDecoder::FinishDecode(DecodeRun& run) {
  EngineResult result = run.result;
  if (Succeeded(result) && !run.cancelled) {
    if (progressive_) {
      PutOutProgressiveFrame(run);
    } else {
      // Components that no scan delivered (a stream that ends early) have only zero
      // coefficients: their samples are 128.
      for (int c = 0; c < nf_; ++c) {
        if (run.covered & (1u << c)) continue;
        for (uint32_t y = 0; y < run.outHeight; ++y) {
          uint8_t* p = dst_ + size_t{y} * stride_ + c;
          for (uint32_t x = 0; x < run.outWidth; ++x) p[size_t{x} * bytesPerPixel_] = 128;
        }
        if (run.deferredYCbCr) run.wholeFrameConvert = true;
      }
      if (run.wholeFrameConvert)
        for (uint32_t y = 0; y < run.outHeight; ++y)
          ConvertYCbCrRows(dst_ + size_t{y} * stride_, run.outWidth);
    }
  }

  if (Succeeded(result) && run.oneEighth && !run.cancelled) {
    // Clip the one-eighth picture to the caller's image.
    const uint32_t w = run.dstWidth ? std::min(run.dstWidth, run.outWidth) : run.outWidth;
    const uint32_t h = run.dstHeight ? std::min(run.dstHeight, run.outHeight) : run.outHeight;
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(run.dst + size_t{y} * run.strideBytes, dst_ + size_t{y} * stride_,
                  size_t{w} * bytesPerPixel_);
  }
  const int32_t mcuRows = run.mcuRows;
  if (Succeeded(result) && !run.cancelled && progress_) {
    if (progressive_) {
      ReportProgress(2u * static_cast<uint32_t>(mcuRows), 2u * static_cast<uint32_t>(mcuRows));
    } else {
      ReportProgress(run.total, run.total);
    }
  }
  dst_ = nullptr;
  if (Succeeded(result) && !run.cancelled) {
    const uint32_t all = (1u << nf_) - 1;
    bool missing = run.incomplete || dataShort_;
    if (!progressive_ && run.covered != all) missing = true;
    if (progressive_)
      for (int c = 0; c < nf_; ++c)
        if (run.finalBits[c] != ~uint64_t{0}) missing = true;
    if (missing) result = RG_E_CORRUPT;
  }
  return result;
}

// The output pass of a progressive frame: every MCU through the IDCT and out, in the frame's
// layout.
void rgJpegDecoder::PutOutProgressiveFrame(DecodeRun& run) {
  const int32_t mcuRows = run.mcuRows, mcusPerRow = run.mcusPerRow;
  outLayout_.count = nf_;
  for (int i = 0; i < nf_; ++i) {
    outLayout_.comp[i] = i;
    outLayout_.firstBlock[i] = comp_[i].firstBlock;
    outLayout_.h[i] = comp_[i].h;
    outLayout_.v[i] = comp_[i].v;
  }
  for (int b = 0; b < frameBlocks_; ++b)
    blockQuant_[b] = quant_ + 64 * comp_[frameMembership_[b]].tq;
  idctBlocks_ = frameBlocks_;
  output_ = SelectJpegOutput(*this);
  for (int32_t row = 0; row < mcuRows; ++row) {
    if (IsAbortSet(cancel_)) {
      run.cancelled = true;
      break;
    }
    ReportProgress(static_cast<uint32_t>(mcuRows + row), 2u * static_cast<uint32_t>(mcuRows));
    uint8_t* p = dst_ + static_cast<size_t>(row) * run.rowStep;
    int16_t* mcu = run.coefBase + static_cast<size_t>(row) * mcusPerRow * frameBlocks_ * 64;
    for (int32_t col = 0; col < mcusPerRow; ++col, p += run.mcuStep, mcu += frameBlocks_ * 64) {
      idctMcu_(*this, mcu);
      output_(*this, p, reinterpret_cast<const uint8_t*>(mcu));
    }
    if (run.deferredYCbCr)
      ConvertYCbCrRows(dst_ + static_cast<size_t>(row) * run.rowStep, run.rowStep / 4);
  }
}
