// The more-options page (304) offscreen: the adjustment sliders with their checks and labels,
// orientation, the border frame and its colour chooser, the batch switches and the index switch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "PageTestSupport.h"

namespace {

using namespace pagetest;

// Fixture for the more-options page. Each test starts from PageTest's setup with bShowMoreOptions
// set to 1. LeavingWithoutMoreOptionsSwitchesTheirOptionsOff shows that leaving the output page
// with that switch off sets this page's options back to off or neutral.
class MoreOptionsPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    S().bShowMoreOptions = 1;
  }
};

// One slider per case. stored is written through the setter before the page is shown. position,
// text and checked are what the page must show for that value. storedBack is what the same field
// holds once the page is left by Back.
struct SliderCase {
  const char* name;
  // Control ids of the slider's tick box, its trackbar and its value label. The three bias
  // trackbars share one tick box and one label.
  int check, track, label;
  // Member read after Back and compared with storedBack; set is the matching setter that puts
  // stored in place.
  float ColorAdjustments::*field;
  void (ColorAdjustments::*set)(float);
  float stored;         // the value in the settings
  int position;         // shown at
  const char16_t* text; // label
  bool checked;
  float storedBack;     // after leaving the page
};

TEST_F(MoreOptionsPageTest, SlidersShowTheAdjustmentsAndStoreThemBack) {
  // Contrast and the three biases sit at twice the stored value: 0.25 sits at 50, reads "0.50" and
  // comes back as 50 / 200 = 0.25. The others sit at 100 times the value: -0.306 gives -30.6,
  // rounded to -31, and comes back as -0.31. Contrast 0.7 and gamma 1e30 are held at the trackbar
  // ends (100 and 200), so they come back as 0.5 and 2.0. Gamma 1.0 is neutral and leaves its box
  // unticked.
  const std::vector<SliderCase> cases = {
      {"contrast", kContrastCheckId, kContrastTrackId, kContrastLabelId,
       &ColorAdjustments::contrast, &ColorAdjustments::SetContrast, 0.25f, 50, u"0.50", true,
       0.25f},
      // Beyond the trackbar's end: shown at 100 and stored back as 0.5.
      {"contrast from a preset", kContrastCheckId, kContrastTrackId, kContrastLabelId,
       &ColorAdjustments::contrast, &ColorAdjustments::SetContrast, 0.7f, 100, u"1.00", true,
       0.5f},
      {"negative brightness", kBrightnessCheckId, kBrightnessTrackId, kBrightnessLabelId,
       &ColorAdjustments::brightness, &ColorAdjustments::SetBrightness, -0.306f, -31, u"-0.31",
       true, -0.31f},
      {"sharpness", kSharpnessCheckId, kSharpnessTrackId, kSharpnessLabelId,
       &ColorAdjustments::sharpen, &ColorAdjustments::SetSharpen, 0.4f, 40, u"0.40", true, 0.4f},
      {"saturation", kSaturationCheckId, kSaturationTrackId, kSaturationLabelId,
       &ColorAdjustments::saturation, &ColorAdjustments::SetSaturation, -1.0f, -100, u"-1.00",
       true, -1.0f},
      {"neutral gamma", kGammaCheckId, kGammaTrackId, kGammaLabelId, &ColorAdjustments::gamma,
       &ColorAdjustments::SetGamma, 1.0f, 100, u"1.00", false, 1.0f},
      {"gamma", kGammaCheckId, kGammaTrackId, kGammaLabelId, &ColorAdjustments::gamma,
       &ColorAdjustments::SetGamma, 1.5f, 150, u"1.50", true, 1.5f},
      {"a value no slider shows", kGammaCheckId, kGammaTrackId, kGammaLabelId,
       &ColorAdjustments::gamma, &ColorAdjustments::SetGamma, 1e30f, 200, u"2.00", true, 2.0f},
      {"red bias", kBiasCheckId, kRedTrackId, kBiasLabelId, &ColorAdjustments::red,
       &ColorAdjustments::SetRed, 0.1f, 20, u"0.20, 0.00, 0.00", true, 0.1f},
      {"blue bias", kBiasCheckId, kBlueTrackId, kBiasLabelId, &ColorAdjustments::blue,
       &ColorAdjustments::SetBlue, -0.25f, -50, u"0.00, 0.00, -0.50", true, -0.25f},
  };
  RunWizardWith([&](HWND sheet) {
    for (const SliderCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Every case starts from neutral adjustments so that only this case's slider is ticked. The
      // bias label lists all three channels, so a bias left from an earlier case would change its
      // text.
      S().adjustments.Reset();
      (S().adjustments.*c.set)(c.stored);
      HWND page = ShowPage(sheet, kPageMoreOptions);
      EXPECT_EQ(ui::TrackbarPosition(page, c.track), c.position);
      EXPECT_EQ(ui::GetText(page, c.label), c.text);
      EXPECT_EQ(ui::IsChecked(page, c.check), c.checked);
      // A trackbar is enabled exactly when its tick box is ticked, so a neutral value leaves both
      // off.
      EXPECT_EQ(ui::IsEnabled(page, c.track), c.checked);
      // Back moves to the output options page, and leaving is when the page writes the sliders
      // into the settings.
      Back(sheet);
      ASSERT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
      EXPECT_FLOAT_EQ(S().adjustments.*c.field, c.storedBack);
      // The counters follow the stored values.
      ColorAdjustments recount = S().adjustments;
      // A copy recounted from scratch must give the counts the page left behind. Counters kept
      // step by step must therefore never drift from the stored values.
      recount.Recount();
      EXPECT_EQ(S().adjustments.activeColorCount, recount.activeColorCount);
      EXPECT_EQ(S().adjustments.activeOtherCount, recount.activeOtherCount);
    }
  });
}

TEST_F(MoreOptionsPageTest, MovingAndUntickingSlidersChangesTheAdjustments) {
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageMoreOptions);
    // From the default settings every adjustment is neutral, so every trackbar starts disabled.
    for (int id : {kContrastTrackId, kGammaTrackId, kRedTrackId, kGreenTrackId, kBlueTrackId})
      EXPECT_FALSE(ui::IsEnabled(page, id)) << id;
    Click(page, kGammaCheckId);
    EXPECT_TRUE(ui::IsEnabled(page, kGammaTrackId));
    EXPECT_TRUE(ui::IsEnabled(page, kGammaLabelId));
    // The label is read only after PumpUntilIdle, so that the page has handled the trackbar's
    // messages first.
    ASSERT_TRUE(ui::MoveTrackbar(page, kGammaTrackId, 150));
    ui::PumpUntilIdle();
    EXPECT_EQ(ui::GetText(page, kGammaLabelId), u"1.50");
    // One tick box enables all three bias trackbars. The single bias label reads red, green and
    // blue in that order.
    Click(page, kBiasCheckId);
    ASSERT_TRUE(ui::MoveTrackbar(page, kGreenTrackId, -12));
    ui::PumpUntilIdle();
    EXPECT_EQ(ui::GetText(page, kBiasLabelId), u"0.00, -0.12, 0.00");
    Click(page, kContrastCheckId);
    ASSERT_TRUE(ui::MoveTrackbar(page, kContrastTrackId, -40));
    ui::PumpUntilIdle();
    EXPECT_EQ(ui::GetText(page, kContrastLabelId), u"-0.40");
    // Next also stores the page. Bias and contrast are stored as half their positions: green -12
    // gives -0.06 and contrast -40 gives -0.2. Gamma 150 gives 1.5. Three boxes are ticked, so
    // three colour adjustments are counted.
    Next(sheet);
    EXPECT_FLOAT_EQ(S().adjustments.gamma, 1.5f);
    EXPECT_FLOAT_EQ(S().adjustments.green, -0.06f);
    EXPECT_FLOAT_EQ(S().adjustments.contrast, -0.2f);
    EXPECT_EQ(S().adjustments.activeColorCount, 3u);

    // Unticking puts the slider to its neutral position and stores the neutral value.
    page = ShowPage(sheet, kPageMoreOptions);
    EXPECT_TRUE(ui::IsChecked(page, kGammaCheckId));
    Click(page, kGammaCheckId);
    EXPECT_EQ(ui::TrackbarPosition(page, kGammaTrackId), 100);
    EXPECT_EQ(ui::GetText(page, kGammaLabelId), u"1.00");
    EXPECT_FALSE(ui::IsEnabled(page, kGammaTrackId));
    Click(page, kBiasCheckId);
    EXPECT_EQ(ui::TrackbarPosition(page, kGreenTrackId), 0);
    EXPECT_EQ(ui::GetText(page, kBiasLabelId), u"0.00, 0.00, 0.00");
    Back(sheet);
    // Unticking gamma and the bias stored their neutral values. Contrast is still ticked, so one
    // colour adjustment is left.
    EXPECT_FLOAT_EQ(S().adjustments.gamma, 1.0f);
    EXPECT_FLOAT_EQ(S().adjustments.green, 0.0f);
    EXPECT_FLOAT_EQ(S().adjustments.contrast, -0.2f);
    EXPECT_EQ(S().adjustments.activeColorCount, 1u);
  });
}

TEST_F(MoreOptionsPageTest, OrientationAndFrame) {
  // Orientation 3 must show as "Rotate 90° cw", the third item. Sharpening together with the
  // orientation makes activeOtherCount 2.
  S().adjustments.SetOrientation(3);
  S().adjustments.SetSharpen(0.5f);
  // Frame type 0 leaves the frame box unticked. The combo still shows its first item, and the
  // width edit still shows 14.
  S().eFrameType = 0;
  S().iFrameWidth = 14;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageMoreOptions);
    EXPECT_EQ(ui::ComboItems(page, kOrientationComboId),
              (std::vector<WString>{u"Rotate 90\u00B0 ccw", u"Rotate 180\u00B0 ccw",
                                    u"Rotate 90\u00B0 cw", u"Mirror Vertical",
                                    u"Mirror Horizontal"}));
    EXPECT_TRUE(ui::IsChecked(page, kOrientationCheckId));
    EXPECT_EQ(Selected(page, kOrientationComboId), u"Rotate 90\u00B0 cw");
    EXPECT_TRUE(ui::IsEnabled(page, kOrientationComboId));  // the combo follows its tick box
    EXPECT_EQ(ui::ComboItems(page, kFrameComboId),
              (std::vector<WString>{u"Flat border", u"Toned border"}));
    EXPECT_FALSE(ui::IsChecked(page, kFrameCheckId));
    EXPECT_EQ(Selected(page, kFrameComboId), u"Flat border");
    EXPECT_EQ(ui::GetText(page, kFrameWidthEditId), u"14");
    // While the frame box is unticked every frame control is disabled, and ticking it enables each
    // one.
    for (int id : {kFrameComboId, kFrameWidthEditId, kFrameWidthLabelId, kFrameColorLabelId,
                   kFrameColorButtonId, kFrameEdgeColorLabelId, kFrameEdgeColorButtonId})
      EXPECT_FALSE(ui::IsEnabled(page, id)) << id;
    Click(page, kFrameCheckId);
    for (int id : {kFrameComboId, kFrameWidthEditId, kFrameWidthLabelId, kFrameColorLabelId,
                   kFrameColorButtonId, kFrameEdgeColorLabelId, kFrameEdgeColorButtonId})
      EXPECT_TRUE(ui::IsEnabled(page, id)) << id;
    Choose(page, kFrameComboId, u"Toned border");
    // A negative width is not kept as typed: after Back the stored width is 0.
    Type(page, kFrameWidthEditId, u"-3");
    // Unticking the orientation stores 0 and lowers the other count (sharpening stays).
    EXPECT_EQ(S().adjustments.activeOtherCount, 2u);
    Click(page, kOrientationCheckId);
    EXPECT_FALSE(ui::IsEnabled(page, kOrientationComboId));
    // Back stores three things: orientation 0 because its box is off, frame type 2 for "Toned
    // border", and width 0 from "-3".
    Back(sheet);
    EXPECT_EQ(S().adjustments.orientation, 0);
    EXPECT_EQ(S().adjustments.activeOtherCount, 1u);
    EXPECT_EQ(S().eFrameType, 2u);
    EXPECT_EQ(S().iFrameWidth, 0u);

    page = ShowPage(sheet, kPageMoreOptions);
    EXPECT_FALSE(ui::IsChecked(page, kOrientationCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kOrientationComboId));
    // With orientation 0 stored, the combo falls back to its first item.
    EXPECT_EQ(Selected(page, kOrientationComboId), u"Rotate 90\u00B0 ccw");
    Click(page, kOrientationCheckId);
    EXPECT_TRUE(ui::IsEnabled(page, kOrientationComboId));
    // The fifth item, "Mirror Horizontal", stores orientation 8, and the other count is back to 2.
    Choose(page, kOrientationComboId, u"Mirror Horizontal");
    // An empty width also stores 0. Unticking the frame stores type 0 whatever the combo shows.
    Type(page, kFrameWidthEditId, u"");
    Click(page, kFrameCheckId);
    Back(sheet);
    EXPECT_EQ(S().adjustments.orientation, 8);
    EXPECT_EQ(S().adjustments.activeOtherCount, 2u);
    EXPECT_EQ(S().eFrameType, 0u);
    EXPECT_EQ(S().iFrameWidth, 0u);
  });
}

TEST_F(MoreOptionsPageTest, TheColourChooserChangesOnlyRedGreenAndBlue) {
  // The frame colour keeps a top byte beside red, green and blue. In 0x7F102030 the top byte is
  // 0x7F, with red 0x10, green 0x20 and blue 0x30.
  S().eFrameType = 1;
  S().dwFrameColor = 0x7F102030u;
  S().dwFrameEdgeClr = 0xFFFFFFFFu;
  // Answers are used in order: the first colour dialog gets RGB(0xAA, 0xBB, 0xCC) and the second
  // is cancelled.
  ui::ScriptedPrompts prompts;
  prompts.AnswerColor(RGB(0xAA, 0xBB, 0xCC));
  prompts.Cancel();
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageMoreOptions);
    Click(page, kFrameColorButtonId);
    // Only the low three bytes change. 0x7F stays on top, and AA, BB and CC follow as red, green
    // and blue.
    EXPECT_EQ(S().dwFrameColor, 0x7FAABBCCu);
    Click(page, kFrameEdgeColorButtonId);  // cancelled
    EXPECT_EQ(S().dwFrameEdgeClr, 0xFFFFFFFFu);
  });
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(prompts.Asked()[0].kind, plat::ui::PromptKind::Color);
  // The dialog opens on the stored colour, given in RGB order without the top byte.
  EXPECT_EQ(prompts.Asked()[0].color, RGB(0x10, 0x20, 0x30));  // starts at the current colour
  EXPECT_EQ(prompts.Asked()[1].color, RGB(0xFF, 0xFF, 0xFF));
}

TEST_F(MoreOptionsPageTest, SwitchesAndTheIndex) {
  // Undither and no-error-prompts start on; the log file, ASCII names and index start off.
  S().bUndither = 1;
  S().bNoErrorPrompts = 1;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageMoreOptions);
    EXPECT_TRUE(ui::IsChecked(page, kUnditherCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kLogFileCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kNoErrorPromptsCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kAsciiNamesCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kIndexCheckId));
    // With no page after this one, Next reads "Start >". Ticking the index adds the index options
    // page, and the button turns to "&Next >".
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"Start >");
    Click(page, kUnditherCheckId);
    Click(page, kLogFileCheckId);
    Click(page, kAsciiNamesCheckId);
    Click(page, kIndexCheckId);
    // The index switch reaches the settings as soon as it is clicked, before the page is left.
    EXPECT_EQ(S().index.bIndex, 1);
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"&Next >");
    Next(sheet);
    // With the index on, Next leads to the index options, whose thumbnail row is in use.
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageIndexOptions);
    EXPECT_EQ(S().iOutFormats, 2u);
    EXPECT_TRUE(ui::IsEnabled(ui::SheetPage(sheet, kPageIndexOptions), RowFormatId(1)));
  });
  // These are checked after the wizard has closed. Undither flipped off, the log file and ASCII
  // names flipped on, and no-error-prompts stayed on.
  EXPECT_EQ(S().bUndither, 0);
  EXPECT_EQ(S().bCreateLogFile, 1);
  EXPECT_EQ(S().bNoErrorPrompts, 1);
  EXPECT_EQ(S().bUseAsciiFileNames, 1);
}

TEST_F(MoreOptionsPageTest, CaptionsHaveTheirColour) {
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageMoreOptions);
    // Each of these static controls must be drawn in kCaptionColor.
    for (int id : {1248, 1249, 1252}) EXPECT_EQ(ui::StaticTextColor(page, id), kCaptionColor);
  });
}

}  // namespace
