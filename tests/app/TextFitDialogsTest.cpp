// Text that fits in every dialog of the input page (add directory with its folder browser and
// message, pattern renaming, About, find files, add files) and on every page of the file options
// sheet.
#include "TextFitSupport.h"
#include "app/dialogs/FileOptionsSheet.h"
#include "app/dialogs/PreviewPane.h"
#include "app/input/InputPage.h"
#include "platform/ui/FindFiles.h"

namespace {

using namespace textfit;

TEST_F(TextFitTest, EveryDialogOfTheInputPageFits) {
  ui::ScriptedPrompts prompts;
  RunWith([&](HWND sheet) {
    AddInputs();
    HWND page = ui::SheetPage(sheet, kPageInputFiles);
    ASSERT_NE(page, nullptr);
    auto command = [page](int id) { return [page, id] { SendMessageW(page, WM_COMMAND, id, 0); }; };

    // The add-directory dialog, its folder browser and the message of an empty folder.
    LookAtModal("dialog-add-directory", command(kAddDirButtonId), Close, [&](HWND dlg) {
      prompts.ShowDialog();
      LookAtModal("dialog-browse-folder", [dlg] { ui::Click(dlg, kAddDirBrowseId); },
                  Close);
      prompts.ShowDialog();
      LookAtModal("message-select-directory", [dlg] { ui::Click(dlg, IDOK); }, Close);
    });

    LookAtModal("dialog-pattern-rename", command(430), Close);
    LookAtModal("dialog-about", command(kAboutButtonId), Close);

    // The find-files window (modeless), after a search in the pictures' folder.
    SendMessageW(page, WM_COMMAND, kFindFilesButtonId, 0);
    HWND find = plat::ui::FindFilesWindow();
    ASSERT_NE(find, nullptr);
    ui::TypeText(find, plat::ui::kFindFolderId, plat::FromUtf8(root_ + "/src"));
    ui::TypeText(find, plat::ui::kFindPatternId, u"*.bmp");
    ASSERT_TRUE(ui::Click(find, plat::ui::kFindStartId));
    ASSERT_TRUE(plat::ui::WaitForFindFilesSearch(find));
    EXPECT_EQ(ui::ListItemCount(find, plat::ui::kFindResultsId), 3);
    Look(find, "dialog-find-files");
    ui::CloseWindow(find);
    ui::PumpUntilIdle();

    prompts.ShowDialog();
    LookAtModal("dialog-add-files", command(kAddFilesButtonId),
                Close,
                [&](HWND fd) {
                  ASSERT_TRUE(ui::FileDialogSetFolder(fd, plat::FromUtf8(root_ + "/src")));
                  ASSERT_TRUE(ui::FileDialogSelect(fd, plat::FromUtf8(inputs_[0])));
                  ui::PumpUntilIdle();
                });

    // The file options sheet, page by page.
    ASSERT_TRUE(ui::SelectListItems(page, kInputListViewId, {0}));
    const char* sheetNames[] = {"sheet-1-file-info", "sheet-2-metadata", "sheet-3-adjustments",
                                "sheet-4-preview"};
    LookAtModal(
        "sheet-0-opened", command(414), [](HWND fos) { ui::PressSheetButton(fos, PSBTN_CANCEL); },
        [&](HWND fos) {
          ASSERT_EQ(ui::SheetPageCount(fos), 4);
          for (int i = 0; i < 4; ++i) {
            SendMessageW(fos, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
            if (PreviewPane* pane = CurrentFileOptionsPreview()) {
              pane->WaitForLoad();  // the picture, not the frame it loads into
              ui::PumpUntilIdle();
            }
            Look(fos, sheetNames[i]);
          }
        });
  });
  EXPECT_EQ(looked_.size(), 12u);
}

}  // namespace
