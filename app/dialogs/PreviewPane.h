// The preview pane: a scaled picture of one file inside a window, used by the add-files dialog
// and by the preview page of the file options sheet.
//
// Loading, decoding, the entry's adjustments and the scaling run as one task on the task
// scheduler, so that the dialog stays responsive. The UI thread only starts, cancels and paints;
// the display image is read and written only under the pane's lock.
#pragma once
#include <cstdint>
#include <mutex>

#include "core/image/DrawTarget.h"
#include "core/process/ColorAdjust.h"
#include "core/process/DisplayCopy.h"
#include "formats/framework/ImageLoader.h"
#include "formats/framework/Progress.h"
#include "formats/framework/SharedEvent.h"
#include "platform/Tasks.h"
#include "platform/ui/Win32.h"

inline constexpr int kPreviewPathLength = 260;

class PreviewPane {
 public:
  // loader: the image loader the pictures come through; background: the brush the pane is
  // cleared with (null: the system window colour); progress (may be null) gains a reference;
  // releaseToCache: a picture that is replaced goes back into the loader's cache.
  PreviewPane(rgImageLoader* loader, HBRUSH background, rgIProgress* progress,
              bool releaseToCache);
  // Cancels the load and releases everything the pane holds.
  ~PreviewPane();
  PreviewPane(const PreviewPane&) = delete;
  PreviewPane& operator=(const PreviewPane&) = delete;

  // Shows the file of reader in window (UI thread). The pane takes over reader, adjustments
  // (allocated with new; the picture is shown with them, or with none) and extra (an opened
  // alpha-plane file whose grey values become the picture's alpha), whatever happens. The same
  // file again changes nothing; without a window or a reader the pane empties.
  void PreviewShowFile(HWND window, rgIFileReader* reader, ColorAdjustments* adjustments,
                       rgRefCount* extra);
  // Stops a running load and waits until its task has ended (UI thread).
  void CancelPreviewLoad();
  // Paints the pane into dc: rect, or the window's client area when null (UI thread).
  void PaintPreview(HDC dc, const RECT* rect);

  // 0 no frame, 1 a frame sized to the picture, any other value a frame round the whole pane.
  int frameMode = 0;

  // ---- state, for the dialogs and tests ----
  // The path being shown or loaded ("" when empty).
  const char16_t* ShownPath() const { return path_; }
  // True while a load task is queued or running.
  bool IsLoading() const { return !tasks_.IsIdle(); }
  // Waits until the running load (if any) has ended without cancelling it.
  void WaitForLoad() { tasks_.Wait(); }
  // The size of the view being shown; false while nothing is shown.
  bool GetViewSize(uint32_t* width, uint32_t* height);
  // The shown view's pixel at (x, y) as BGRA; false while nothing is shown or outside the view.
  bool GetViewPixel(uint32_t x, uint32_t y, uint32_t* bgra);
  // How many pictures have been made shown since the pane was made (tests).
  uint32_t ShownCount() const { return shownCount_; }

 private:
  // The body and the clean-up of the loading task (worker thread).
  void LoadPicture(RECT area);
  void FinishLoad();
  // Drops the display image (back into the cache when so asked); called under the lock.
  void DropDisplay();

  HWND window_ = nullptr;
  HBRUSH background_;
  rgImageLoader* loader_;
  rgIProgress* progress_;
  rgImageDisplay* display_ = nullptr;   // one reference; guarded by lock_
  bool displayCacheable_ = false;       // the display's source is the file's own picture
  std::mutex lock_;
  char16_t path_[kPreviewPathLength] = {};
  plat::TaskGroup tasks_;
  rgIFileReader* reader_ = nullptr;     // one reference while loading; guarded by lock_
  rgRefCount* extra_ = nullptr;         // one reference while loading
  ColorAdjustments* adjustments_ = nullptr;  // owned
  uint8_t cancel_ = 0;
  uint8_t releaseToCache_;
  rgSharedEvent* done_ = nullptr;       // made on first use
  uint32_t shownCount_ = 0;
};

// Draws the pixel views of drawable images into a device context of the UI layer.
class rgDeviceDrawTarget final : public rgIDrawTarget {
 public:
  explicit rgDeviceDrawTarget(HDC dc) : dc_(dc) {}
  bool Blit(const rgDrawPixels& source, int dx, int dy, int sx, int sy, int width, int height,
            bool blend, uint8_t constantAlpha) override;
  bool UpdateLayered(const int* point, const ImageSize* size, const rgDrawPixels* source, int sx,
                     int sy, rgLayeredMode mode) override;

 private:
  HDC dc_;
};
