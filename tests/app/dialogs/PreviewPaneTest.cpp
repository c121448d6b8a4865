// The preview pane: background loading, the adjusted and fitted picture, the same file not
// loaded twice, quick changes of file, files that fail to read, and painting.
#include <atomic>
#include <thread>

#include "tests/app/dialogs/DialogTestSupport.h"

namespace dialogtest {
namespace {

// Records the thread the pane's task reports its progress from.
class ThreadProgress final : public rgIProgress {
 public:
  // Both callbacks go through Note, so either kind of report counts as progress.
  void Progress(uint32_t, uint32_t) override { Note(); }
  void Started() override { Note(); }
  std::atomic<bool> reported{false};
  std::atomic<bool> onOtherThread{false};

 private:
  // Compares the calling thread with the one that built this object, so a call from the pane's
  // worker sets onOtherThread while a call on the test thread only sets reported.
  void Note() {
    reported = true;
    if (std::this_thread::get_id() != owner_) onOtherThread = true;
  }
  // Captured when the object is constructed, which happens on the test thread.
  std::thread::id owner_ = std::this_thread::get_id();
};

// "q3.bmp" and the like (built by appending: GCC 12 warns wrongly about operator+ here).
std::string Numbered(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  name += ".bmp";
  return name;
}

// The fixture puts a pane with a white brush into a host dialog; button_ is the control the pane
// is given to draw in, and area_ is that control's client rectangle, which the fitting test uses
// as the pane size.
class PreviewPaneTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    pane_ = new PreviewPane(&g_ImageLoader, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)),
                            nullptr, false);
    host_ = CreateHost(pane_);
    ASSERT_NE(host_, nullptr);
    button_ = GetDlgItem(host_, kHostButtonId);
    GetClientRect(button_, &area_);
  }
  void TearDown() override {
    delete pane_;
    DestroyWindow(host_);
    DialogTest::TearDown();
  }
  // Fails the test, naming the file, if the reader cannot be opened, so a pane call never gets a
  // null reader by accident; a null reader is passed directly only where that is the case under
  // test.
  void Show(const std::string& name, ColorAdjustments* adjustments = nullptr) {
    rgIFileReader* reader = Open(Path(name));
    ASSERT_NE(reader, nullptr) << name;
    pane_->PreviewShowFile(button_, reader, adjustments, nullptr);
  }
  // GetViewSize failing reads as 0, so the tests use a width of 0 for an empty pane.
  uint32_t ViewWidth() {
    uint32_t w = 0, h = 0;
    return pane_->GetViewSize(&w, &h) ? w : 0;
  }
  uint32_t ViewHeight() {
    uint32_t w = 0, h = 0;
    return pane_->GetViewSize(&w, &h) ? h : 0;
  }

  PreviewPane* pane_ = nullptr;
  HWND host_ = nullptr;
  HWND button_ = nullptr;
  RECT area_{};
};

TEST_F(PreviewPaneTest, LoadsOnAWorkerAndShowsThePictureWithItsAdjustments) {
  WriteBmp24(Sys("red.bmp"), 20, 10, [](int, int) { return 0xC01020; });
  auto* progress = new ThreadProgress;
  delete pane_;
  pane_ = new PreviewPane(&g_ImageLoader, nullptr, progress, false);
  // The host keeps the pane pointer in DWLP_USER; it must point at the replacement, since the
  // fixture's pane was just deleted.
  SetWindowLongPtrW(host_, DWLP_USER, reinterpret_cast<LONG_PTR>(pane_));
  auto* invert = new ColorAdjustments;
  invert->SetInvert(true);
  Show("red.bmp", invert);
  // The path is known as soon as Show returns, before the load finishes.
  EXPECT_EQ(plat::WString(pane_->ShownPath()), Path("red.bmp"));
  pane_->WaitForLoad();
  EXPECT_TRUE(progress->reported);
  // The pane's task reported from a thread other than the test thread, so the load ran on a
  // worker.
  EXPECT_TRUE(progress->onOtherThread);
  progress->Release();
  // 20x10 fits inside the button, so it is shown at its own size rather than scaled.
  ASSERT_EQ(ViewWidth(), 20u);  // smaller than the pane: its own size
  EXPECT_EQ(ViewHeight(), 10u);
  uint32_t p = 0;
  ASSERT_TRUE(pane_->GetViewPixel(5, 5, &p));
  // Inverting each channel of 0xC01020 gives 0xFF-0xC0=0x3F, 0xFF-0x10=0xEF and 0xFF-0x20=0xDF;
  // the top byte is masked off because it is not part of the colour.
  EXPECT_EQ(p & 0xFFFFFF, 0x3FEFDFu);  // inverted 0xC01020

  // The picture reaches the window: the centre of the button shows it.
  ut::PumpUntilIdle();
  const std::string png = BuildFile("preview-pane.png");
  ASSERT_TRUE(ut::SaveWindowPng(host_, plat::FromUtf8(png)));
  const RECT r = ut::ControlRect(host_, kHostButtonId);
  EXPECT_EQ(PngPixel(png, (r.left + r.right) / 2, (r.top + r.bottom) / 2), 0x3FEFDFu);
  // The system window colour round it.
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  // Two pixels in from the corner lies outside the centred 20x10 picture; the system colour is
  // packed as 0xRRGGBB to match PngPixel.
  EXPECT_EQ(PngPixel(png, r.left + 2, r.top + 2),
            (uint32_t{GetRValue(window)} << 16) | (uint32_t{GetGValue(window)} << 8) | GetBValue(window));
}

TEST_F(PreviewPaneTest, LargePicturesAreFittedKeepingTheirProportions) {
  const int paneW = area_.right - area_.left, paneH = area_.bottom - area_.top;
  ASSERT_GT(paneW, 50);
  ASSERT_GT(paneH, 50);
  struct Case {
    int w, h;
  };
  // Four times too wide, three times too tall, and twice too large both ways.
  const Case cases[] = {{paneW * 4, paneH}, {paneW, paneH * 3}, {paneW * 2, paneH * 2}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = Numbered("big", n++);
    WriteBmp24(Sys(name), c.w, c.h, [](int x, int) { return x < 2 ? 0x000000 : 0x808080; });
    Show(name);
    pane_->WaitForLoad();
    // The smaller ratio decides the scale: for {paneW*4, paneH} it is min(1/4, 1) = 0.25, giving
    // paneW by paneH/4.
    const double scale = std::min(double(paneW) / c.w, double(paneH) / c.h);
    EXPECT_LE(ViewWidth(), static_cast<uint32_t>(paneW)) << name;
    EXPECT_LE(ViewHeight(), static_cast<uint32_t>(paneH)) << name;
    // Rounding the scaled size may move it by up to one pixel.
    EXPECT_NEAR(ViewWidth(), c.w * scale, 1.0) << name;
    EXPECT_NEAR(ViewHeight(), c.h * scale, 1.0) << name;
  }
}

TEST_F(PreviewPaneTest, TheSameFileIsNotLoadedAgain) {
  inputtest::InputTest::Picture("a.bmp", 8, 8);
  Show("a.bmp");
  pane_->WaitForLoad();
  EXPECT_EQ(pane_->ShownCount(), 1u);
  Show("a.bmp");
  pane_->WaitForLoad();
  // Still 1 after showing the same path again, so the second request did not load the file.
  EXPECT_EQ(pane_->ShownCount(), 1u);
  EXPECT_EQ(ViewWidth(), 8u);
}

TEST_F(PreviewPaneTest, QuickChangesShowOnlyTheLastFile) {
  for (int i = 1; i <= 5; ++i) {
    inputtest::InputTest::Picture(Numbered("q", i), 10 * i, 5 * i);
  }
  // The requests are sent back to back without waiting; the pictures grow with i, so the size
  // shows which file won: q5 is 50x25.
  for (int i = 1; i <= 5; ++i) Show(Numbered("q", i));
  pane_->WaitForLoad();
  EXPECT_EQ(plat::WString(pane_->ShownPath()), Path("q5.bmp"));
  EXPECT_EQ(ViewWidth(), 50u);
  EXPECT_EQ(ViewHeight(), 25u);
  // Nothing that was cancelled turns up later.
  ut::PumpUntilIdle(300);
  EXPECT_EQ(ViewWidth(), 50u);
}

TEST_F(PreviewPaneTest, AFileThatFailsToReadLeavesThePaneEmptyAndUsable) {
  // A bitmap whose pixel rows stop half-way: it opens, but its picture does not read.
  std::vector<uint8_t> bytes =
      inputtest::BuildBmp(16, 16, 24, {}, [](int, int) { return 0x123456u; });
  bytes.resize(bytes.size() - 16 * 48 * 2 / 2);
  inputtest::WriteBytes(Sys("broken.bmp"), bytes);
  rgIFileReader* probe = Open(Path("broken.bmp"));
  ASSERT_NE(probe, nullptr);
  rgImage* image = nullptr;
  // Confirms the loader itself rejects the file, so the pane sees a real read failure.
  ASSERT_LT(g_ImageLoader.LoadImage(&image, probe, nullptr, nullptr), 0);
  if (image) image->Release();
  probe->Release();

  inputtest::InputTest::Picture("good.bmp", 6, 6);
  Show("good.bmp");
  pane_->WaitForLoad();
  ASSERT_EQ(ViewWidth(), 6u);
  Show("broken.bmp");
  pane_->WaitForLoad();
  // A failed load clears the earlier picture instead of keeping it.
  EXPECT_EQ(ViewWidth(), 0u);  // nothing shown, the earlier picture gone
  ut::PumpUntilIdle();
  EXPECT_TRUE(ut::SaveWindowPng(host_, plat::FromUtf8(BuildFile("preview-pane-broken.png"))));
  Show("good.bmp");
  pane_->WaitForLoad();
  EXPECT_EQ(ViewWidth(), 6u);
  // No reader empties the pane.
  pane_->PreviewShowFile(button_, nullptr, nullptr, nullptr);
  EXPECT_EQ(ViewWidth(), 0u);
  EXPECT_EQ(plat::WString(pane_->ShownPath()), u"");
}

TEST_F(PreviewPaneTest, FrameModesDrawAFrameRoundThePictureOrThePane) {
  WriteBmp24(Sys("f.bmp"), 20, 10, [](int, int) { return 0xFF0000; });
  const RECT r = ut::ControlRect(host_, kHostButtonId);
  const int rw = r.right - r.left, rh = r.bottom - r.top;
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // Emptying the pane first makes the second pass load f.bmp again, since showing the same file
    // twice does not reload it.
    pane_->PreviewShowFile(button_, nullptr, nullptr, nullptr);
    pane_->frameMode = mode;
    Show("f.bmp");
    pane_->WaitForLoad();
    // The frame mode is read when painting, so the button is repainted after it changes.
    InvalidateRect(button_, nullptr, TRUE);
    ut::PumpUntilIdle();
    const std::string png = BuildFile(mode == 1 ? "preview-frame-picture.png" : "preview-frame-pane.png");
    ASSERT_TRUE(ut::SaveWindowPng(host_, plat::FromUtf8(png)));
    // The 20x10 picture is centred: for a 100-pixel-wide button viewLeft is r.left + 40.
    const int viewLeft = r.left + (rw - 20) / 2, viewTop = r.top + (rh - 10) / 2;
    EXPECT_EQ(PngPixel(png, viewLeft + 10, viewTop + 5), 0xFF0000u);
    if (mode == 1) {
      EXPECT_EQ(PngPixel(png, viewLeft - 1, viewTop + 5), 0x000000u);   // the frame's left side
      EXPECT_EQ(PngPixel(png, viewLeft + 20, viewTop + 5), 0x000000u);  // and its right side
      EXPECT_EQ(PngPixel(png, viewLeft + 10, viewTop - 1), 0x000000u);
      // In mode 1 the edge of the pane stays unframed.
      EXPECT_NE(PngPixel(png, r.left, r.top + rh / 2), 0x000000u);
    } else {
      EXPECT_EQ(PngPixel(png, r.left, r.top + rh / 2), 0x000000u);       // round the whole pane
      // In mode 2 the pixel just left of the picture is not black, so only the pane is framed.
      EXPECT_NE(PngPixel(png, viewLeft - 1, viewTop + 5), 0x000000u);
    }
  }
}

TEST_F(PreviewPaneTest, AnAlphaFileMakesThePictureTransparentWhereItIsBlack) {
  WriteBmp24(Sys("pic.bmp"), 8, 8, [](int, int) { return 0x00FF00; });
  inputtest::WriteBmpGrey(Sys("mask.bmp"), 8, 8, [](int x, int) { return x < 4 ? 0 : 255; });
  rgIFileReader* alpha = Open(Path("mask.bmp"));
  ASSERT_NE(alpha, nullptr);
  // The mask reader is the fourth argument; its black left half (x < 4) should become alpha 0.
  pane_->PreviewShowFile(button_, Open(Path("pic.bmp")), nullptr, alpha);
  pane_->WaitForLoad();
  uint32_t left = 0, right = 0;
  ASSERT_TRUE(pane_->GetViewPixel(1, 1, &left));
  ASSERT_TRUE(pane_->GetViewPixel(6, 1, &right));
  // The top byte of a view pixel holds alpha.
  EXPECT_EQ(left >> 24, 0u);
  EXPECT_EQ(right >> 24, 255u);
  EXPECT_EQ(right & 0xFFFFFF, 0x00FF00u);
}

}  // namespace
}  // namespace dialogtest
