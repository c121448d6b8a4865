// Text that fits on every page of the wizard, in the colour chooser, the save dialog and the
// message boxes: each window is shown offscreen with realistic contents, pictured into
// build/tests/screenshots/, and each control with text is measured against its rectangle.
#include "TextFitSupport.h"
#include "app/Pages.h"

namespace {

using namespace textfit;

TEST_F(TextFitTest, EveryWizardPageFits) {
  // Three output rows with the widest colour and sub-format names the rows offer, the more
  // options and the index on, so that every page is visited with full contents.
  const int32_t png = g_FormatRegistry.FindFormatByExtension(u"x.png", true);
  const int32_t tif = g_FormatRegistry.FindFormatByExtension(u"x.tiff", true);
  const int32_t jpg = g_FormatRegistry.FindFormatByExtension(u"x.jpg", true);
  ASSERT_GE(png, 0);
  ASSERT_GE(tif, 0);
  ASSERT_GE(jpg, 0);
  S().iOutFormats = 4;
  S().rows[0] = {png, CF_RGBA64, 0, u"Super optimized"};
  S().rows[1] = {tif, CF_RGBA32, 0, u"LZW compressed"};
  S().rows[2] = {bmp_, CF_AUTO, 0, u"RLE compressed"};
  S().rows[3] = {jpg, CF_AUTO, 80, u"Arithmetic, by Quality:"};
  S().bMultiOutInSubDirs = 1;
  S().bShowMoreOptions = 1;
  S().index.bIndex = 1;
  const char* names[kWizardPageCount] = {"wizard-1-input-files", "wizard-2-output-options",
                                         "wizard-3-multiple-formats", "wizard-4-more-options",
                                         "wizard-5-index-options", "wizard-6-processing"};
  ui::ScriptedPrompts prompts;
  RunWith([&](HWND sheet) {
    AddInputs();
    for (int i = 0; i < kWizardPageCount; ++i) {
      if (i == kPageProcessing) {
        // The batch converts small copies, so that it ends quickly.
        BatchConverter* batch = WizardBatch();
        batch->ClearInputList();
        for (const std::string& path : inputs_) {
          const std::string small = root_ + "/small/" + fs::path(path).filename().string();
          WriteFile(small, RleBmp(64, 48));
          batch->AddInputFile(plat::FromUtf8(small).c_str(), false);
        }
      }
      SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
      ui::PumpUntilIdle();  // the processing page runs its batch meanwhile
      Look(sheet, names[i]);
    }
  });
  EXPECT_EQ(looked_.size(), static_cast<size_t>(kWizardPageCount));
}

TEST_F(TextFitTest, ColourChooserSaveDialogAndMessageBoxesFit) {
  ui::ScriptedPrompts prompts;
  S().bShowMoreOptions = 1;
  S().eFrameType = 1;
  RunWith([&](HWND sheet) {
    SendMessageW(sheet, PSM_SETCURSEL, kPageMoreOptions, 0);
    ui::PumpUntilIdle();
    HWND page = ui::SheetPage(sheet, kPageMoreOptions);
    ASSERT_NE(page, nullptr);
    prompts.ShowDialog();
    LookAtModal("dialog-colour", [page] { ui::Click(page, kFrameColorButtonId); }, Close);

    prompts.ShowDialog();
    std::vector<char16_t> buffer(4096, 0);
    const WString existing = plat::FromUtf8(out_ + "IMG_2041.bmp");
    std::copy(existing.begin(), existing.end(), buffer.begin());
    LookAtModal(
        "dialog-save-renamed",
        [&] {
          ShowFileDialog(sheet, buffer.data(), static_cast<int>(buffer.size()), kRenameDialogTitle,
                         u"All files\0*\0", nullptr, true);
        },
        Close);

    // The program's message boxes, one of each number of buttons, with their own texts.
    struct Box {
      const char* name;
      std::function<void()> show;
    };
    const WString overwrite = plat::FromUtf8(out_ + "IMG_2041.bmp");
    const Box boxes[] = {
        {"message-replace",
         [&] {
           ShowCustomMessageBox(sheet, (WString(u"The file\n") + overwrite + u"\nalready exists.").c_str(),
                                kOverwritePromptTitle, u"Replace", 1, u"Cancel", 4, u"Rename", 3,
                                u"Replace All", 2, 4, MB_ICONWARNING);
         }},
        {"message-cancel-all",
         [&] {
           ShowCustomMessageBox(sheet, kCancelAllText, kCancelAllTitle, u"Yes, cancel all", 1,
                                u"No, only this one", 0, nullptr, 0, nullptr, 0, -1,
                                MB_ICONQUESTION);
         }},
        {"message-cancel-batch",
         [&] {
           ShowMessageBox(sheet, kCancelBatchQuestion, u"Calvix", MB_YESNO | MB_ICONQUESTION);
         }},
        {"message-yes-no-cancel",
         [&] { ShowMessageBox(sheet, u"Calvix", u"Calvix", MB_YESNOCANCEL | MB_ICONWARNING); }},
        {"message-abort-retry-ignore",
         [&] { ShowMessageBox(sheet, u"Calvix", u"Calvix", MB_ABORTRETRYIGNORE | MB_ICONERROR); }},
    };
    for (const Box& box : boxes) {
      prompts.ShowDialog();
      LookAtModal(box.name, box.show, Close);
    }
  });
  EXPECT_EQ(looked_.size(), 7u);
}

}  // namespace
