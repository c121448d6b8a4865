// The preview pane: background loading, the display copy, and painting.
#include "app/dialogs/PreviewPane.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "core/process/Alpha.h"
#include "core/text/TextParse.h"
#include "formats/framework/FileReader.h"
#include "platform/WString.h"

namespace {

// False when either path is null; otherwise the two are compared with ASCII-only case folding, so
// "A.PNG" and "a.png" count as the same file.
bool SamePathIgnoringCase(const char16_t* a, const char16_t* b) {
  return a && b && plat::EqualAsciiNoCase(a, b);
}

// The cancel byte is a plain uint8_t member because the loader calls take its address.
// std::atomic_ref makes each access from the UI thread and the worker atomic without changing the
// field's type. Relaxed order is enough because the flag guards no other data: it is only polled.
void SetFlag(uint8_t* flag, uint8_t value) {
  std::atomic_ref<uint8_t>(*flag).store(value, std::memory_order_relaxed);
}
bool FlagSet(uint8_t* flag) {
  return std::atomic_ref<uint8_t>(*flag).load(std::memory_order_relaxed) != 0;
}

// The alpha-plane file of a preview, decoded by the pane's loader into the image the image core
// prepares, and stopped by the pane's cancel flag.
class PaneAlphaSource final : public rgIImageSource {
 public:
  // Neither pointer is owned here. The reader comes from extra_, which keeps its reference until
  // FinishLoad.
  PaneAlphaSource(rgImageLoader* loader, rgIFileReader* reader, const uint8_t* abortFlag)
      : loader_(loader), reader_(reader), abortFlag_(abortFlag) {}
  // LoadImage takes the address of a pointer, so a local copy is passed and the caller's pointer
  // stays as given. The pane's cancel flag also stops this decode.
  EngineResult LoadInto(rgImage* image) override {
    if (!image || !reader_) return RG_E_INVALIDARG;
    rgImage* target = image;
    return loader_->LoadImage(&target, reader_, nullptr, abortFlag_);
  }

 private:
  rgImageLoader* loader_;
  rgIFileReader* reader_;
  const uint8_t* abortFlag_;
};

}  // namespace

// ---- drawing ---------------------------------------------------------------------------------

bool rgDeviceDrawTarget::Blit(const rgDrawPixels& source, int dx, int dy, int sx, int sy,
                              int width, int height, bool blend, uint8_t constantAlpha) {
  // Nothing is drawn without a device context, without pixels, or for an empty size.
  if (!dc_ || !source.pixels || width <= 0 || height <= 0) return false;
  // Clip the rectangle to the source buffer, moving the destination with it.
  int64_t x0 = sx, y0 = sy, x1 = int64_t{sx} + width, y1 = int64_t{sy} + height;
  // Only the left and top edges move the destination; the right and bottom edges just shorten the
  // rectangle. Example: sx=-3, width=10, dx=5 gives x0=0, dx=8 and x1=7, so 7 columns are drawn
  // starting at x=8.
  if (x0 < 0) dx -= static_cast<int>(x0), x0 = 0;
  if (y0 < 0) dy -= static_cast<int>(y0), y0 = 0;
  x1 = std::min<int64_t>(x1, source.width);
  y1 = std::min<int64_t>(y1, source.height);
  // This covers a rectangle that lies wholly outside the source, such as sx at or past
  // source.width.
  if (x1 <= x0 || y1 <= y0) return false;
  const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  // The clipped pixels are repacked into one tight 32-bit buffer with stride w*4, which is the
  // form DrawBgraBits takes.
  std::vector<uint32_t> bgra;
  bgra.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  const auto* base = static_cast<const uint8_t*>(source.pixels);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = base + static_cast<size_t>(y0 + y) * source.strideBytes;
    uint32_t* out = bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) {
      const size_t col = static_cast<size_t>(x0 + x);
      uint32_t p;
      // There are three source layouts. BGRA is copied as it is, and memcpy avoids an unaligned
      // load. A palette index is looked up and made opaque. Otherwise one grey byte is copied into
      // B, G and R, so 0x80 becomes 0xFF808080.
      if (source.format == PF_BGRA) {
        std::memcpy(&p, row + col * 4, 4);
      } else if (source.palette) {
        p = source.palette[row[col]] | 0xFF000000u;
      } else {
        const uint32_t g = row[col];
        p = 0xFF000000u | g | (g << 8) | (g << 16);
      }
      // A copy replaces the destination: the pixels are drawn opaque.
      if (!blend) p |= 0xFF000000u;
      out[x] = p;
    }
  }
  // Only a BGRA source can be premultiplied, since palette and grey pixels come out opaque. The
  // constant alpha applies only when blending; a copy uses 255.
  return DrawBgraBits(dc_, dx, dy, w, h, bgra.data(), w * 4,
                      source.format == PF_BGRA && source.premultiplied,
                      blend ? constantAlpha : static_cast<uint8_t>(255)) != FALSE;
}

// Every argument is ignored and the call always fails.
bool rgDeviceDrawTarget::UpdateLayered(const int*, const ImageSize*, const rgDrawPixels*, int, int,
                                       rgLayeredMode) {
  return false;  // a device context is no layered window
}

// ---- the pane ----------------------------------------------------------------------------------

PreviewPane::PreviewPane(rgImageLoader* loader, HBRUSH background, rgIProgress* progress,
                         bool releaseToCache)
    : background_(background),
      loader_(loader),
      progress_(progress),
      releaseToCache_(releaseToCache ? 1 : 0) {
  // This reference is given back in the destructor.
  if (progress_) progress_->AddRef();
}

// The load is cancelled first so the task no longer touches display_, adjustments_ or done_ while
// they are released.
PreviewPane::~PreviewPane() {
  CancelPreviewLoad();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The display is released directly rather than through DropDisplay, so destroying the pane
    // never puts the picture back into the cache.
    if (display_) display_->Release();
    display_ = nullptr;
  }
  delete adjustments_;
  if (done_) done_->Release();
  if (progress_) progress_->Release();
}

// The flag is set before the wait so that a task already running sees it at its next poll.
void PreviewPane::CancelPreviewLoad() {
  SetFlag(&cancel_, 1);
  // A task that has not started yet must not start: it would clear the flag and load in full.
  tasks_.Cancel();
  // The task polls the flag while it waits for the loader's event, so this wait is short.
  tasks_.Wait();
}

// The picture goes back to the loader's cache only if all of these hold: the pane was built with
// releaseToCache, the display's source is the file's own picture, and memory is not short. In
// every case the pane's reference is released.
void PreviewPane::DropDisplay() {
  if (!display_) return;
  if (releaseToCache_ && displayCacheable_ && loader_) {
    rgImage* picture = display_->Source();
    if (picture && !IsMemoryShort(picture, nullptr)) loader_->AddToCache(picture, false);
  }
  display_->Release();
  display_ = nullptr;
  displayCacheable_ = false;
}

void PreviewPane::PreviewShowFile(HWND window, rgIFileReader* reader, ColorAdjustments* adjustments,
                                  rgRefCount* extra) {
  // Showing the same file again keeps the current picture or the running load. The arguments are
  // still released, because the pane takes them over whatever happens.
  if (reader && path_[0] && SamePathIgnoringCase(reader->GetFileName(), path_)) {
    reader->Release();
    if (extra) extra->Release();
    delete adjustments;
    return;
  }
  // The task is stopped before the display is dropped, so it cannot publish a picture after the
  // drop.
  CancelPreviewLoad();
  {
    std::lock_guard<std::mutex> guard(lock_);
    DropDisplay();
  }
  window_ = window;
  // The pane is repainted at once, so the old picture disappears while the new one loads.
  if (window_) {
    InvalidateRect(window_, nullptr, TRUE);
    UpdateWindow(window_);
  }
  // The task reads adjustments_, so the old set is deleted only after CancelPreviewLoad has waited
  // for that task.
  delete adjustments_;
  adjustments_ = nullptr;
  // In the empty case everything handed in is released and path_ is cleared, so ShownPath returns
  // "".
  if (!window_ || !reader || !loader_) {
    if (reader) reader->Release();
    if (extra) extra->Release();
    delete adjustments;
    path_[0] = 0;
    return;
  }
  const char16_t* name = reader->GetFileName();
  size_t n = 0;
  // The name is cut to kPreviewPathLength-1 characters and always terminated; a 300-character name
  // keeps its first 259.
  for (; name && name[n] && n + 1 < kPreviewPathLength; ++n) path_[n] = name[n];
  path_[n] = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // reader_ is set under the lock because PaintPreview reads it on the UI thread to size the
    // frame while loading.
    reader_ = reader;
  }
  extra_ = extra;
  adjustments_ = adjustments;
  // The area is read here: window geometry belongs to the UI thread.
  RECT area{0, 0, 0, 0};
  GetClientRect(window_, &area);
  // With a frame, the picture must fit inside the one-pixel line, so a 200x100 client area becomes
  // 198x98.
  if (frameMode != 0) {
    area.left += 1, area.top += 1, area.right -= 1, area.bottom -= 1;
  }
  // The flag is cleared only now, after the previous task has been waited for. FinishLoad then
  // releases what this load holds.
  SetFlag(&cancel_, 0);
  tasks_.Run([this, area] { LoadPicture(area); }, [this] { FinishLoad(); });
}

// Every early return below leaves reader_ and extra_ for FinishLoad to release. display_ changes
// only at the end, under the lock.
void PreviewPane::LoadPicture(RECT area) {
  // The task waits for I/O and for the loader's event: another worker may run meanwhile.
  plat::OversubscriptionScope blocking;
  rgIFileReader* reader;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reader = reader_;
  }
  if (!reader) return;
  const char16_t* path = reader->GetFileName();
  loader_->JoinOrCancelLoads(path, progress_);
  if (FlagSet(&cancel_)) return;

  // The event is made once and reset for each later load; only one task runs at a time. If Create
  // fails, the queued load is skipped and the file is decoded directly below.
  if (!done_) {
    done_ = rgSharedEvent::Create(false);
  } else {
    done_->Reset();
  }
  if (progress_) {
    progress_->Progress(0, 100);
    progress_->Started();
  }
  if (done_ && loader_->QueueLoad(path, false, done_, progress_)) {
    // The loader sets the event whenever the load ends; the cancel flag ends the wait early
    // (the background load then finishes on its own and fills the cache).
    while (!done_->Wait(20)) {
      if (FlagSet(&cancel_)) return;
    }
  }
  if (FlagSet(&cancel_)) return;

  rgImage* picture = nullptr;
  // A negative result, no picture, or a cancel ends the task without showing anything.
  const EngineResult r = loader_->LoadImage(&picture, reader, progress_, &cancel_);
  if (r < 0 || !picture || FlagSet(&cancel_)) {
    if (picture) picture->Release();
    return;
  }
  // The picture goes back into the cache only as the file holds it: not with the alpha of
  // another file, and not once its straight alpha has been premultiplied for the display.
  bool cacheable = picture->GetAlphaMode() != AM_STRAIGHT;
  // extra_ is used only when it is a file reader; any other object is just held and released. Once
  // its alpha has replaced the picture's own, the picture is no longer the file's and is not
  // cached.
  if (auto* alphaReader = dynamic_cast<rgIFileReader*>(extra_)) {
    PaneAlphaSource alpha(loader_, alphaReader, &cancel_);
    if (SetAlphaFromImage(picture, &alpha) >= 0) cacheable = false;
  }
  // If the allocation fails, the picture's reference is released and nothing is shown.
  auto* display = new (std::nothrow) rgImageDisplay(picture, true, adjustments_);
  if (!display) {
    picture->Release();
    return;
  }
  display->ApplyEffects(&cancel_);
  rgImage* processed = display->Processed();
  if (processed && !FlagSet(&cancel_)) {
    // The picture is only ever shrunk to fit, never enlarged, and the cross-multiplication
    // compares aspect ratios without dividing. Example: a 400x300 area and an 800x400 picture give
    // 300*800=240000, which is not below 400*400=160000, so the scale is 400/800=0.5 and the view
    // is 400x200.
    const int64_t rw = std::max<int64_t>(0, int64_t{area.right} - area.left);
    const int64_t rh = std::max<int64_t>(0, int64_t{area.bottom} - area.top);
    const int64_t pw = processed->Width(), ph = processed->Height();
    double scale = 1.0;
    if (pw > rw || ph > rh) {
      scale = rh * pw < ph * rw ? static_cast<double>(rh) / static_cast<double>(ph)
                                : static_cast<double>(rw) / static_cast<double>(pw);
    }
    display->adjustments.SetScale(scale);
    display->ReleaseView();
    display->Prepare(&cancel_);
  }
  // A display that produced no view is dropped as though the load had been cancelled.
  if (FlagSet(&cancel_) || !display->View()) {
    display->Release();
    return;
  }
  // The picture is published under the lock, and the one it replaces may go back to the cache.
  // shownCount_ counts each picture published this way.
  std::lock_guard<std::mutex> guard(lock_);
  DropDisplay();
  display_ = display;
  displayCacheable_ = cacheable;
  ++shownCount_;
}

// reader_ is taken out under the lock, so painting stops using it for the frame size. The
// invalidation then paints the new picture, or an empty pane if the load failed.
void PreviewPane::FinishLoad() {
  rgIFileReader* reader;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reader = reader_;
    reader_ = nullptr;
  }
  if (reader) reader->Release();
  if (extra_) extra_->Release();
  extra_ = nullptr;
  if (window_) InvalidateRect(window_, nullptr, TRUE);
}

bool PreviewPane::GetViewSize(uint32_t* width, uint32_t* height) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!display_ || !display_->View()) return false;
  if (width) *width = display_->View()->Width();
  if (height) *height = display_->View()->Height();
  return true;
}

// The view is cloned as BGRA so one pixel can be read whatever the view's format. The result is
// packed with blue in the low byte and alpha in the high byte.
bool PreviewPane::GetViewPixel(uint32_t x, uint32_t y, uint32_t* bgra) {
  std::lock_guard<std::mutex> guard(lock_);
  rgImage* view = display_ ? display_->View() : nullptr;
  if (!view || x >= view->Width() || y >= view->Height()) return false;
  rgImage* copy = view->Clone(false, false, 0, PF_BGRA);
  if (!copy) return false;
  const rgBGRA8 p = copy->GetIImage_BGRA()->Row(y)[x];
  copy->Release();
  if (bgra) *bgra = p.b | (uint32_t{p.g} << 8) | (uint32_t{p.r} << 16) | (uint32_t{p.a} << 24);
  return true;
}

// The background is always filled first, so an empty pane or a failed load still clears its area.
void PreviewPane::PaintPreview(HDC dc, const RECT* rect) {
  if (!dc) return;
  RECT r{0, 0, 0, 0};
  if (rect) {
    r = *rect;
  } else if (window_) {
    GetClientRect(window_, &r);
  }
  FillRect(dc, &r, background_ ? background_ : GetSysColorBrush(COLOR_WINDOW));
  const int64_t rw = int64_t{r.right} - r.left, rh = int64_t{r.bottom} - r.top;
  if (rw <= 0 || rh <= 0) return;

  std::lock_guard<std::mutex> guard(lock_);
  rgImage* view = display_ ? display_->View() : nullptr;
  int64_t fw = 0, fh = 0;
  // In mode 1 the frame is the view size plus 2, one pixel of line on each side. While the file is
  // still loading, the reader's size is used instead, swapped when ParseOrientation's result is
  // odd.
  if (frameMode == 1) {
    if (view) {
      fw = int64_t{view->Width()} + 2;
      fh = int64_t{view->Height()} + 2;
    } else if (reader_) {
      fw = int64_t{reader_->GetWidth()} + 2;
      fh = int64_t{reader_->GetHeight()} + 2;
      if (reader_->Has(TF_ORIENTATION) && (ParseOrientation(reader_->Get(TF_ORIENTATION)) & 1)) {
        std::swap(fw, fh);
      }
      // Fitted into the rectangle with its proportions.
      if (fw > rw || fh > rh) {
        // Example: a 1000x500 file gives a 1002x502 frame; in a 400x300 rectangle, 300*1002=300600
        // is not below 502*400=200800, so fh=502*400/1002=200 and fw=400.
        if (rh * fw < fh * rw) {
          fw = std::max<int64_t>(1, fw * rh / fh);
          fh = rh;
        } else {
          fh = std::max<int64_t>(1, fh * rw / fw);
          fw = rw;
        }
      }
    }
  } else if (frameMode != 0) {
    fw = rw;
    fh = rh;
  }
  if (fw > 0 && fh > 0) {
    // The frame is centred, and right/bottom are inclusive, hence the -1. The fifth point repeats
    // the first to close the outline.
    const int left = static_cast<int>(r.left + (rw - fw) / 2);
    const int top = static_cast<int>(r.top + (rh - fh) / 2);
    const int right = static_cast<int>(left + fw - 1), bottom = static_cast<int>(top + fh - 1);
    const POINT points[5] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    Polyline(dc, points, 5);
    if (old) SelectObject(dc, old);
  }
  // A view smaller than the rectangle is centred. A larger one is cropped to its middle: a
  // 500-wide view in a 400-wide rectangle is drawn from sx=50, 400 columns wide.
  if (view) {
    const int64_t vw = view->Width(), vh = view->Height();
    const int64_t dx = r.left + std::max<int64_t>(0, (rw - vw) / 2);
    const int64_t dy = r.top + std::max<int64_t>(0, (rh - vh) / 2);
    const int64_t sx = std::max<int64_t>(0, (vw - rw) / 2);
    const int64_t sy = std::max<int64_t>(0, (vh - rh) / 2);
    rgDeviceDrawTarget target(dc);
    display_->Draw(&target, static_cast<int>(dx), static_cast<int>(dy),
                   static_cast<int>(std::min(vw, rw)), static_cast<int>(std::min(vh, rh)),
                   static_cast<int>(sx), static_cast<int>(sy), 255);
  }
}
