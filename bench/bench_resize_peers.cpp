// Resampling and quarter turns of one in-memory 24-megapixel BGRA image (6000 x 4000), side by
// side with libvips and ImageMagick in the same process, every library on all processors.
//
//  Peer/<case>/calvix     ResizeImage, Catmull-Rom (methods 0, 3 and 4 give the same pixels),
//                         into a destination made in each iteration
//  Peer/<case>/calvix_prealloc   the same into one destination made beforehand
//  Peer/<case>/vips       vips_resize with the cubic kernel (Catmull-Rom)
//  Peer/<case>/magick     Magick++ resize with the Catrom filter (Q16 pixel cache)
//  Rotate90/...           RotateImage (a clockwise quarter turn, code 3) against vips_rot D90, and
//                         a parallel copy of the same bytes as the memory-bandwidth floor
//  Method/<m>/<scale>     ResizeImage by each of the eight methods into a preallocated image
//
// Cases: scales 0.5 and 0.25 (exact powers of two: box reduction only), 0.4 (no power of two),
// fit into 1600 x 1600 (1600 x 1067, what a batch's fit does) and 2. In the Peer and Rotate90
// cases every library allocates its result in each iteration (libvips and ImageMagick cannot
// write into a caller's buffer), so this engine does too. libvips runs with its operation cache
// off, so every iteration computes the whole pipeline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/process/Rotate.h"
#include "core/resize/Resize.h"
#include "platform/System.h"
#include "platform/Tasks.h"

#ifdef CALVIX_HAVE_VIPS
#include <vips/vips.h>
#endif
#ifdef CALVIX_HAVE_MAGICK
#include <Magick++.h>
#endif

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr uint32_t kThreads = 8;

rgImage* Source() {
  static rgImage* image = benchsupport::MakeNoisyGradient(kWidth, kHeight);
  return image;
}

const std::vector<uint8_t>& Packed() {
  static const std::vector<uint8_t> packed = benchsupport::PackRows(Source());
  return packed;
}

struct Target {
  const char* name;
  uint32_t width, height;
};

constexpr Target kTargets[] = {
    {"0.5", 3000, 2000}, {"0.25", 1500, 1000}, {"0.4", 2400, 1600}, {"fit1600", 1600, 1067}, {"2", 12000, 8000},
};

void SetCounters(benchmark::State& state, uint32_t w, uint32_t h) {
  state.counters["dst_Mpix"] = static_cast<double>(w) * h / 1e6;
  state.counters["src_Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void CalvixPeer(benchmark::State& state, Target t) {
  const rgImage* src = Source();
  for (auto _ : state) {
    rgImage* dst = CreateImage(PF_BGRA, t.width, t.height, false);
    if (!dst || ResizeImage(dst, src, RM_CATMULLROM, nullptr) != RG_OK) {
      state.SkipWithError("resize failed");
      if (dst) dst->Release();
      break;
    }
    benchmark::DoNotOptimize(dst->RowBytes(t.height - 1)[0]);
    dst->Release();
  }
  SetCounters(state, t.width, t.height);
}

void CalvixMethod(benchmark::State& state, ResizeMethod method, Target t) {
  const rgImage* src = Source();
  rgRef<rgImage> dst(CreateImage(PF_BGRA, t.width, t.height, false));
  if (!dst) {
    state.SkipWithError("out of memory");
    return;
  }
  for (auto _ : state) {
    if (ResizeImage(dst.get(), src, method, nullptr) != RG_OK) {
      state.SkipWithError("resize failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state, t.width, t.height);
}

void CalvixRotate(benchmark::State& state) {
  const rgImage* src = Source();
  for (auto _ : state) {
    rgImage* dst = CreateImage(PF_BGRA, kHeight, kWidth, false);
    if (!dst || RotateImage(dst, src, 3) != RG_OK) {
      state.SkipWithError("rotation failed");
      if (dst) dst->Release();
      break;
    }
    benchmark::DoNotOptimize(dst->RowBytes(kWidth - 1)[0]);
    dst->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

// The floor of any quarter turn: the same bytes read once and written once, by as many tasks as
// the turn uses, into a freshly allocated block.
void CopyFloor(benchmark::State& state) {
  const std::vector<uint8_t>& a = Packed();
  const size_t bytes = a.size();
  for (auto _ : state) {
    uint8_t* b = static_cast<uint8_t*>(plat::AlignedAlloc(bytes, 64));
    plat::TaskGroup group;
    constexpr size_t kChunks = 64;
    for (size_t i = 0; i < kChunks; ++i) {
      const size_t begin = bytes * i / kChunks, end = bytes * (i + 1) / kChunks;
      group.Run([=, &a] { std::memcpy(b + begin, a.data() + begin, end - begin); });
    }
    group.Wait();
    benchmark::DoNotOptimize(b[bytes - 1]);
    plat::AlignedFree(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

#ifdef CALVIX_HAVE_VIPS
VipsImage* VipsSource() {
  static VipsImage* image = vips_image_new_from_memory(Packed().data(), Packed().size(), kWidth, kHeight, 4,
                                                       VIPS_FORMAT_UCHAR);
  return image;
}

// Computes the whole output into a fresh memory buffer, as the peer's callers do.
bool VipsFinish(benchmark::State& state, VipsImage* out, uint32_t w, uint32_t h) {
  if (static_cast<uint32_t>(vips_image_get_width(out)) != w || static_cast<uint32_t>(vips_image_get_height(out)) != h) {
    state.SkipWithError(("vips made " + std::to_string(vips_image_get_width(out)) + "x" +
                         std::to_string(vips_image_get_height(out))).c_str());
    g_object_unref(out);
    return false;
  }
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(out, &size);
  g_object_unref(out);
  if (!pixels) {
    state.SkipWithError(vips_error_buffer());
    return false;
  }
  benchmark::DoNotOptimize(static_cast<uint8_t*>(pixels)[size - 1]);
  g_free(pixels);
  return true;
}

void VipsPeer(benchmark::State& state, Target t) {
  const double hscale = static_cast<double>(t.width) / kWidth, vscale = static_cast<double>(t.height) / kHeight;
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_resize(VipsSource(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_CUBIC, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    if (!VipsFinish(state, out, t.width, t.height)) break;
  }
  SetCounters(state, t.width, t.height);
}

void VipsRotate(benchmark::State& state) {
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_rot(VipsSource(), &out, VIPS_ANGLE_D90, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    if (!VipsFinish(state, out, kHeight, kWidth)) break;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
#endif

#ifdef CALVIX_HAVE_MAGICK
Magick::Image& MagickSource() {
  static Magick::Image image = [] {
    Magick::Image im;
    im.read(kWidth, kHeight, "BGRA", Magick::CharPixel, Packed().data());
    im.filterType(Magick::CatromFilter);
    return im;
  }();
  return image;
}

void MagickPeer(benchmark::State& state, Target t) {
  Magick::Geometry geometry(t.width, t.height);
  geometry.aspect(true);  // exactly this size, as the other two
  for (auto _ : state) {
    try {
      // The copy shares the source's pixels; resize makes a new image from them.
      Magick::Image im(MagickSource());
      im.resize(geometry);
      if (im.columns() != t.width || im.rows() != t.height) {
        state.SkipWithError("ImageMagick made another size");
        break;
      }
      benchmark::DoNotOptimize(im.constImage());
    } catch (const Magick::Exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  SetCounters(state, t.width, t.height);
}
#endif

// With --benchmark_repetitions the fastest repetition is reported as well: on a shared machine
// it is the figure least disturbed by other work.
double Fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

benchmark::internal::Benchmark* Setup(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
}

void RegisterAll() {
  for (const Target& t : kTargets) {
    const std::string base = std::string("Peer/") + t.name + "/";
    Setup(benchmark::RegisterBenchmark((base + "calvix").c_str(), CalvixPeer, t));
    // The same resample into a destination made once, as the entry point is given one.
    Setup(benchmark::RegisterBenchmark((base + "calvix_prealloc").c_str(), CalvixMethod, RM_CATMULLROM, t));
#ifdef CALVIX_HAVE_VIPS
    Setup(benchmark::RegisterBenchmark((base + "vips").c_str(), VipsPeer, t));
#endif
#ifdef CALVIX_HAVE_MAGICK
    Setup(benchmark::RegisterBenchmark((base + "magick").c_str(), MagickPeer, t));
#endif
  }
  Setup(benchmark::RegisterBenchmark("Rotate90/calvix", CalvixRotate));
#ifdef CALVIX_HAVE_VIPS
  Setup(benchmark::RegisterBenchmark("Rotate90/vips", VipsRotate));
#endif
  Setup(benchmark::RegisterBenchmark("Rotate90/copy_floor", CopyFloor));

  for (ResizeMethod m = 0; m <= RM_LAST; ++m) {
    for (const Target& t : {kTargets[0], kTargets[1], kTargets[4]}) {
      auto* b = Setup(benchmark::RegisterBenchmark(
          ("Method/" + std::to_string(m) + "/" + t.name).c_str(), CalvixMethod, m, t));
      // The B-splines run on one thread: one pass is enough to time them.
      if (m >= RM_BSPLINE2) b->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  DetectCpuFeatures();
  CpuFeatures.processorCount = kThreads;
#ifdef CALVIX_HAVE_VIPS
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(kThreads);
  vips_cache_set_max(0);
#endif
#ifdef CALVIX_HAVE_MAGICK
  // The distribution's policy caps the pixel cache at 256 MiB of memory, which sends the 2x
  // result to a disk cache that is too small for it. Run with MAGICK_CONFIGURE_PATH naming a
  // folder whose policy.xml raises the memory, map and area limits (policies are maximums that
  // the program cannot raise itself).
  Magick::InitializeMagick(argv[0]);
  MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, kThreads);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef CALVIX_HAVE_VIPS
  vips_shutdown();
#endif
  return 0;
}
