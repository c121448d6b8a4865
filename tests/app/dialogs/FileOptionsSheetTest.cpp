// The file options sheet: every page's controls load from the input entry and store into it on
// OK, Cancel changes nothing, the checks of the alpha file, the metadata comparison with the
// file's own values, the preview of unconfirmed settings, and the start page.
#include <filesystem>
#include <functional>
#include <string>

#include "app/dialogs/FileOptionsSheet.h"
#include "core/foundation/EngineResult.h"
#include "core/text/TextInfo.h"
#include "tests/app/dialogs/DialogTestSupport.h"

namespace dialogtest {
namespace {

using plat::WString;

// Fixture holding one input entry that each test builds from a picture in the scratch folder and
// passes to the sheet.
class FileOptionsSheetTest : public DialogTest {
 protected:
  // The entry's allocations are released before the base fixture's tear-down.
  void TearDown() override {
    entry_.Free();
    DialogTest::TearDown();
  }
  // The entry of a picture in the scratch folder.
  void MakeEntry(const std::string& name, int width = 40, int height = 20) {
    // The picture's five left columns are red and the rest green, so a rotation can be seen in the
    // preview's pixels.
    WriteBmp24(Sys(name), width, height, [](int x, int) { return x < 5 ? 0xFF0000 : 0x00FF00; });
    const WString path = Path(name);
    entry_.Free();
    // The entry receives its own NUL-terminated copy of the path; sourceName points into that same
    // buffer, just past the last '/'.
    entry_.sourcePath = new char16_t[path.size() + 1];
    std::copy(path.begin(), path.end(), entry_.sourcePath);
    entry_.sourcePath[path.size()] = 0;
    entry_.sourceName = entry_.sourcePath + path.rfind(u'/') + 1;
    // The size comes from the file on disk, which the file-info page later shows.
    entry_.fileSize = static_cast<uint32_t>(std::filesystem::file_size(Sys(name)));
  }
  // Runs the sheet; act drives it and must close it. Returns the sheet's answer.
  bool RunSheet(int startPage, const std::function<void(HWND)>& act) {
    // The callback runs while FileOptionsSheet below is still on the stack, so act and the sheet
    // handle it captures are still in scope.
    ut::OnNextModal([&](HWND sheet) {
      ut::PumpUntilIdle();
      act(sheet);
      // A sheet that act left open is cancelled, so that a failed check never hangs the test;
      // a sheet that has ended is gone before the message arrives, which is then dropped.
      PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    return FileOptionsSheet(nullptr, &entry_, startPage);
  }
  // PSM_SETCURSEL switches to the page and pumping lets it be created before its window is
  // fetched.
  static HWND ShowPage(HWND sheet, int index) {
    SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ut::PumpUntilIdle();
    return ut::SheetPage(sheet, index);
  }
  // Empty when the info is null or the field is absent, so absent and empty values compare alike.
  static std::string Text(rgITextInfo* info, TextField f) {
    return info && info->Has(f) ? plat::ToUtf8(info->Get(f)) : std::string();
  }

  InputFileEntry entry_;
};

TEST_F(FileOptionsSheetTest, OkWithoutChangesMakesNoRecordsAndPagesRenderSanely) {
  MakeEntry("plain.bmp");
  const bool ok = RunSheet(0, [&](HWND sheet) {
    EXPECT_EQ(ut::WindowText(sheet), u"File options - Calvix v5.1");
    // The four pages are shown in turn and each is saved as a picture.
    EXPECT_EQ(ut::SheetPageCount(sheet), 4);
    const char* names[] = {"sheet-file-info.png", "sheet-metadata.png", "sheet-adjustments.png",
                           "sheet-preview.png"};
    for (int i = 0; i < 4; ++i) {
      ShowPage(sheet, i);
      // The preview page (index 3) first waits for its background load and repaints its button, so
      // the snapshot shows the picture.
      if (i == 3) {
        PreviewPane* pane = CurrentFileOptionsPreview();
        ASSERT_NE(pane, nullptr);
        pane->WaitForLoad();
        InvalidateRect(GetDlgItem(ut::SheetPage(sheet, 3), kPreviewButtonId), nullptr, TRUE);
        ut::PumpUntilIdle();
      }
      EXPECT_TRUE(ut::SaveWindowPng(sheet, plat::FromUtf8(BuildFile(names[i]))));
    }
    ut::PressSheetButton(sheet, PSBTN_OK);
  });
  EXPECT_TRUE(ok);
  // OK with nothing changed leaves every optional part of the entry unset.
  EXPECT_EQ(entry_.nameOverride, nullptr);
  EXPECT_EQ(entry_.alphaPath, nullptr);
  EXPECT_EQ(entry_.metadataOverrides, nullptr);
  EXPECT_EQ(entry_.adjustments, nullptr);
  // The preview pane exists only while its page does, so none remains after the sheet closes.
  EXPECT_EQ(CurrentFileOptionsPreview(), nullptr);
}

// An entry with something on every page.
class FullEntryTest : public FileOptionsSheetTest {
 protected:
  void SetUp() override {
    FileOptionsSheetTest::SetUp();
    MakeEntry("photo.bmp", 40, 20);
    inputtest::WriteBmpGrey(Sys("mask.bmp"), 40, 20, [](int, int) { return 200; });
    entry_.SetNameOverride(u"renamed");
    entry_.SetAlphaFile(Path("mask.bmp").c_str());
    // As the pages show, the low value is the rotation list index (1 is "90° ccw"), 8 ticks the
    // horizontal mirror and 4 the vertical one.
    entry_.SetOrientation(1 | 8);
    ColorAdjustments& a = *entry_.adjustments;
    a.SetContrast(0.5f);
    a.SetGamma(1.5f);
    a.SetRed(0.1f);
    a.SetGreen(-0.05f);
    a.SetInvert(true);
    entry_.metadataOverrides = new rgImageTextInfo;
    entry_.metadataOverrides->Set(TF_TITLE, u"My title");
    // The density text is split on the metadata page into an X of 300, a Y of 200 and the
    // "pixels/inch" unit.
    entry_.metadataOverrides->Set(TF_PIXELDENSITY, u"300 x 200 ppi");
  }
};

TEST_F(FullEntryTest, EveryPageLoadsTheEntry) {
  RunSheet(0, [&](HWND sheet) {
    HWND info = ShowPage(sheet, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(ut::IsChecked(info, kNameOverrideCheckId));
    EXPECT_TRUE(ut::IsEnabled(info, kNameOverrideEditId));
    EXPECT_EQ(ut::GetText(info, kNameOverrideEditId), u"renamed");
    EXPECT_TRUE(ut::IsChecked(info, kAlphaCheckId));
    EXPECT_EQ(ut::GetText(info, kAlphaEditId), Path("mask.bmp"));
    EXPECT_TRUE(ut::IsEnabled(info, kAlphaBrowseId));
    EXPECT_EQ(ut::ComboItems(info, kRotateListId),
              (std::vector<WString>{u"0°", u"90° ccw", u"180°", u"90° cw"}));
    EXPECT_EQ(ut::ComboSelection(info, kRotateListId), 1);
    EXPECT_TRUE(ut::IsChecked(info, kMirrorHorizontalId));
    EXPECT_FALSE(ut::IsChecked(info, kMirrorVerticalId));
    const WString facts = ut::GetText(info, kFileInfoTextId);
    EXPECT_NE(facts.find(u"Source file:\t" + Path("photo.bmp") + u"\r\n"), WString::npos);
    EXPECT_NE(facts.find(u"Resolution:\t40 x 20 x 24\r\n"), WString::npos);
    // The size line gives bytes and kilobytes rounded to nearest: 1600 bytes gives (1600 + 512) /
    // 1024 = 2 KB.
    std::string size = std::to_string(entry_.fileSize);
    size += " Bytes  (";
    size += std::to_string((entry_.fileSize + 512) / 1024);
    size += " KB)\r\n";
    EXPECT_NE(facts.find(u"File size:\t" + plat::FromUtf8(size)), WString::npos);
    EXPECT_NE(facts.find(u"Color space:\t"), WString::npos);
    // A single-frame picture shows no frames line.
    EXPECT_EQ(facts.find(u"Frames/pages"), WString::npos);
    EXPECT_EQ(ut::StaticTextColor(info, kFileInfoTitleId), RGB(0x00, 0x46, 0xD5));
    EXPECT_EQ(ut::StaticTextColor(info, kFileInfoNote1Id), RGB(0x60, 0x60, 0x60));

    HWND meta = ShowPage(sheet, 1);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(ut::GetText(meta, kMetaNameId), u"My title");
    EXPECT_EQ(ut::GetText(meta, kMetaDensityXId), u"300");
    EXPECT_EQ(ut::GetText(meta, kMetaDensityYId), u"200");
    EXPECT_EQ(ut::ComboSelection(meta, kMetaDensityUnitId), 1);
    EXPECT_EQ(ut::ComboItems(meta, kMetaDensityUnitId),
              (std::vector<WString>{u"pixels/meter", u"pixels/inch"}));

    HWND adjust = ShowPage(sheet, 2);
    ASSERT_NE(adjust, nullptr);
    struct Row {
      int box, bar, label;
      bool ticked;
      int position;
      const char16_t* text;
    };
    // Box, trackbar and label per adjustment: contrast 0.5 shows at position 100 as "1.00" and
    // gamma 1.5 at 150 as "1.50", so a label is position / 100; an unticked row sits at 0 with a
    // disabled trackbar.
    const Row rows[] = {
        {kContrastBoxId, 531, 532, true, 100, u"1.00"},
        {kBrightnessBoxId, 540, 541, false, 0, u"0.00"},
        {kSharpnessBoxId, 537, 538, false, 0, u"0.00"},
        {kHueBoxId, 543, 544, false, 0, u"0.00"},
        {kSaturationBoxId, 534, 535, false, 0, u"0.00"},
        {kGammaBoxId, 546, 547, true, 150, u"1.50"},
        {kLuminanceBoxId, 549, 550, false, 0, u"0.00"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.box);
      EXPECT_EQ(ut::IsChecked(adjust, r.box), r.ticked);
      EXPECT_EQ(ut::IsEnabled(adjust, r.bar), r.ticked);
      EXPECT_EQ(ut::TrackbarPosition(adjust, r.bar), r.position);
      EXPECT_EQ(ut::GetText(adjust, r.label), r.text);
    }
    // The red and green biases appear at twice their stored values: 0.1 at 20 and -0.05 at -10,
    // labelled "0.20, -0.10, 0.00".
    EXPECT_TRUE(ut::IsChecked(adjust, kBiasBoxId));
    EXPECT_EQ(ut::TrackbarPosition(adjust, kRedBarId), 20);
    EXPECT_EQ(ut::TrackbarPosition(adjust, kGreenBarId), -10);
    EXPECT_EQ(ut::TrackbarPosition(adjust, kBlueBarId), 0);
    EXPECT_EQ(ut::GetText(adjust, kBiasLabelId), u"0.20, -0.10, 0.00");
    EXPECT_TRUE(ut::IsChecked(adjust, kInvertBoxId));
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  });
}

TEST_F(FullEntryTest, OkStoresEveryPageAndCancelNothing) {
  // The same edits are made in both runs, so the only difference between them is the closing
  // button.
  auto change = [&](HWND sheet) {
    HWND info = ShowPage(sheet, 0);
    ut::Click(info, kNameOverrideCheckId);  // off: the override goes
    EXPECT_FALSE(ut::IsEnabled(info, kNameOverrideEditId));
    ut::SelectComboItem(info, kRotateListId, 2);
    ut::Click(info, kMirrorHorizontalId);
    ut::Click(info, kMirrorVerticalId);
    HWND meta = ShowPage(sheet, 1);
    ut::TypeText(meta, kMetaNameId, u"New title");
    ut::TypeText(meta, kMetaAuthorId, u"Me");
    HWND adjust = ShowPage(sheet, 2);
    // Unticking a box puts its slider back at neutral.
    ut::Click(adjust, kContrastBoxId);  // off: back to neutral
    EXPECT_EQ(ut::TrackbarPosition(adjust, 531), 0);
    EXPECT_EQ(ut::GetText(adjust, 532), u"0.00");
    ut::Click(adjust, kBrightnessBoxId);
    ut::MoveTrackbar(adjust, 540, 50);
    EXPECT_EQ(ut::GetText(adjust, 541), u"0.50");
    ut::Click(adjust, kInvertBoxId);
  };

  // Cancel first: the entry stays exactly as it was.
  EXPECT_FALSE(RunSheet(0, [&](HWND sheet) {
    change(sheet);
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  }));
  EXPECT_EQ(WString(entry_.nameOverride), u"renamed");
  EXPECT_EQ(entry_.GetOrientation(), 1 | 8);
  EXPECT_EQ(entry_.adjustments->contrast, 0.5f);
  EXPECT_EQ(entry_.adjustments->brightness, 0.0f);
  EXPECT_EQ(entry_.adjustments->invert, 1);
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_TITLE), "My title");
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_AUTHOR), "");

  EXPECT_TRUE(RunSheet(0, [&](HWND sheet) {
    change(sheet);
    ut::PressSheetButton(sheet, PSBTN_OK);
  }));
  // The unticked override is dropped, the alpha file is kept, and rotation index 2 with only the
  // vertical mirror gives 2 | 4.
  EXPECT_EQ(entry_.nameOverride, nullptr);
  EXPECT_EQ(WString(entry_.alphaPath), Path("mask.bmp"));
  EXPECT_EQ(entry_.GetOrientation(), 2 | 4);
  ASSERT_NE(entry_.adjustments, nullptr);
  const ColorAdjustments& a = *entry_.adjustments;
  // Only adjustments still ticked keep their values; contrast goes to exactly 0 and invert is
  // cleared.
  EXPECT_EQ(a.contrast, 0.0f);
  EXPECT_FLOAT_EQ(a.brightness, 0.5f);
  EXPECT_FLOAT_EQ(a.gamma, 1.5f);
  EXPECT_FLOAT_EQ(a.red, 0.1f);
  EXPECT_FLOAT_EQ(a.green, -0.05f);
  EXPECT_EQ(a.invert, 0);
  EXPECT_EQ(a.activeColorCount, 4u);  // brightness, gamma, red, green
  EXPECT_EQ(a.activeOtherCount, 1u);  // the orientation
  ASSERT_NE(entry_.metadataOverrides, nullptr);
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_TITLE), "New title");
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_AUTHOR), "Me");
  // A metadata field that was not touched keeps its earlier override.
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_PIXELDENSITY), "300 x 200 ppi");
}

TEST_F(FileOptionsSheetTest, TabLeavesTheCommentsBoxAndCtrlTabTypesATab) {
  MakeEntry("plain.bmp");
  RunSheet(1, [&](HWND sheet) {
    HWND meta = ShowPage(sheet, 1);
    ASSERT_NE(meta, nullptr);
    HWND comments = GetDlgItem(meta, kMetaCommentsId);
    SetFocus(comments);
    ut::PumpUntilIdle();
    ASSERT_EQ(ut::FocusControl(), comments);
    ASSERT_EQ(ut::GetText(meta, kMetaCommentsId), u"");
    // Ctrl+Tab types a tab into the box and keeps focus there.
    ut::PressKey(meta, VK_TAB, ut::kKeyCtrl);
    EXPECT_EQ(ut::FocusControl(), comments);
    EXPECT_EQ(ut::GetText(meta, kMetaCommentsId), u"\t");
    // A plain Tab moves focus to another control without typing anything.
    ut::PressKey(meta, VK_TAB);
    EXPECT_NE(ut::FocusControl(), comments);
    EXPECT_NE(ut::FocusControl(), nullptr);
    EXPECT_EQ(ut::GetText(meta, kMetaCommentsId), u"\t");
    // Shift+Tab comes back to the box.
    ut::PressKey(meta, VK_TAB, ut::kKeyShift);
    EXPECT_EQ(ut::FocusControl(), comments);
  });
}

TEST_F(FileOptionsSheetTest, MirrorAloneAndAnOverrideTypedWithItsBoxOff) {
  MakeEntry("m.bmp");
  EXPECT_TRUE(RunSheet(0, [&](HWND sheet) {
    HWND info = ShowPage(sheet, 0);
    // A name typed while the box is ticked is discarded once the box is unticked again before OK.
    ut::Click(info, kNameOverrideCheckId);
    ut::TypeText(info, kNameOverrideEditId, u"typed");
    ut::Click(info, kNameOverrideCheckId);
    ut::Click(info, kMirrorHorizontalId);
    ShowPage(sheet, 2);  // the adjustments page is opened but nothing is ticked there
    ut::PressSheetButton(sheet, PSBTN_OK);
  }));
  EXPECT_EQ(entry_.nameOverride, nullptr);
  // A horizontal mirror with no rotation counts as one non-colour adjustment and creates the
  // adjustments block with no colour ones.
  EXPECT_EQ(entry_.GetOrientation(), 8);
  ASSERT_NE(entry_.adjustments, nullptr);
  EXPECT_EQ(entry_.adjustments->activeOtherCount, 1u);
  EXPECT_EQ(entry_.adjustments->activeColorCount, 0u);
}

TEST_F(FileOptionsSheetTest, MetadataEqualToTheFileIsNotStoredButAChangedUnitIs) {
  MakeEntry("meta.bmp");
  // The file's own title is read so the page can be compared with it.
  rgIFileReader* reader = Open(Path("meta.bmp"));
  ASSERT_NE(reader, nullptr);
  const WString fileTitle = reader->Has(TF_TITLE) ? WString(reader->Get(TF_TITLE)) : WString();
  reader->Release();
  WString shownX, shownY;
  int shownUnit = -1;
  EXPECT_TRUE(RunSheet(1, [&](HWND sheet) {
    HWND meta = ShowPage(sheet, 1);
    shownX = ut::GetText(meta, kMetaDensityXId);
    shownY = ut::GetText(meta, kMetaDensityYId);
    shownUnit = ut::ComboSelection(meta, kMetaDensityUnitId);
    EXPECT_EQ(ut::GetText(meta, kMetaNameId), fileTitle);
    // A value retyped identical to the file's is not recorded as an override.
    ut::TypeText(meta, kMetaNameId, fileTitle);  // typed again, the same
    ut::PressSheetButton(sheet, PSBTN_OK);
  }));
  EXPECT_EQ(entry_.metadataOverrides, nullptr);
  ASSERT_FALSE(shownX.empty());
  ASSERT_TRUE(shownUnit == 0 || shownUnit == 1);

  // There are two units, so 1 - shownUnit picks the other one.
  const int otherUnit = 1 - shownUnit;
  EXPECT_TRUE(RunSheet(1, [&](HWND sheet) {
    HWND meta = ShowPage(sheet, 1);
    ut::SelectComboItem(meta, kMetaDensityUnitId, otherUnit);
    ut::TypeText(meta, kMetaDensityYId, u"");  // a missing number is taken from the other
    ut::PressSheetButton(sheet, PSBTN_OK);
  }));
  ASSERT_NE(entry_.metadataOverrides, nullptr);
  // Y is taken from X, and unit index 0 is written as "ppm" and 1 as "ppi".
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_PIXELDENSITY),
            plat::ToUtf8(shownX) + " x " + plat::ToUtf8(shownX) + (otherUnit == 0 ? " ppm" : " ppi"));
  EXPECT_EQ(Text(entry_.metadataOverrides, TF_TITLE), "");
}

TEST_F(FileOptionsSheetTest, AnUnusableAlphaFileKeepsTheSheetOpen) {
  MakeEntry("a.bmp");
  // Four bytes with a bitmap signature but nothing after it, so the loader refuses them.
  inputtest::WriteBytes(Sys("junk.bmp"), {'B', 'M', 0, 0});
  ut::ScriptedPrompts prompts;
  std::vector<bool> stayed;
  EXPECT_TRUE(RunSheet(0, [&](HWND sheet) {
    HWND info = ShowPage(sheet, 0);
    // Empty, missing and unreadable paths are each expected to refuse OK, leave the sheet open
    // with the box unticked, and show one message.
    const WString attempts[] = {u"", Path("missing.bmp"), Path("junk.bmp")};
    for (const WString& path : attempts) {
      // Each attempt first ticks the box again, since a refused check leaves it unticked.
      if (!ut::IsChecked(info, kAlphaCheckId)) ut::Click(info, kAlphaCheckId);
      ut::TypeText(info, kAlphaEditId, path);
      ut::PressSheetButton(sheet, PSBTN_OK);
      ut::PumpUntilIdle();
      stayed.push_back(ut::ActiveModal() == sheet && !ut::IsChecked(info, kAlphaCheckId));
    }
    // The box is off now: OK closes the sheet and no alpha file is set.
    ut::PressSheetButton(sheet, PSBTN_OK);
  }));
  EXPECT_EQ(stayed, (std::vector<bool>{true, true, true}));
  ASSERT_EQ(prompts.Asked().size(), 3u);
  EXPECT_NE(prompts.Asked()[0].text.find(u"No alpha file specified!"), WString::npos);
  EXPECT_NE(prompts.Asked()[1].text.find(u"Alpha file does not exist!"), WString::npos);
  rgIFileReader* r = nullptr;
  // The expected message is built from the loader's own error for the same file.
  const EngineResult failure = g_ImageLoader.OpenImageFile(&r, Path("junk.bmp").c_str(), true, nullptr);
  EXPECT_NE(prompts.Asked()[2].text.find(WString(u"Invalid alpha file: ") + GetErrorText(failure)),
            WString::npos);
  EXPECT_EQ(entry_.alphaPath, nullptr);
}

TEST_F(FileOptionsSheetTest, BrowseFillsTheAlphaFileAndAnUnreadableSourceRefusesMetadata) {
  MakeEntry("b.bmp");
  inputtest::InputTest::Picture("mask.bmp");
  {
    ut::ScriptedPrompts prompts;
    // The Browse button's file prompt is answered with the mask.
    prompts.AnswerFiles({Path("mask.bmp")});
    EXPECT_TRUE(RunSheet(0, [&](HWND sheet) {
      HWND info = ShowPage(sheet, 0);
      ut::Click(info, kAlphaCheckId);
      ut::Click(info, kAlphaBrowseId);
      EXPECT_EQ(ut::GetText(info, kAlphaEditId), Path("mask.bmp"));
      ut::PressSheetButton(sheet, PSBTN_OK);
    }));
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].title, u"Add alpha plane file - Calvix");
    EXPECT_FALSE(prompts.Asked()[0].multiple);
    // Browsing starts in the folder of the source picture.
    EXPECT_EQ(prompts.Asked()[0].folder, plat::FromUtf8(root_));  // the source's folder
    EXPECT_EQ(WString(entry_.alphaPath), Path("mask.bmp"));
  }
  // A source that no longer reads: the metadata page refuses OK without a message.
  inputtest::WriteBytes(Sys("b.bmp"), {'x', 'y'});
  ut::ScriptedPrompts prompts;
  bool stayed = false;
  EXPECT_FALSE(RunSheet(1, [&](HWND sheet) {
    HWND meta = ShowPage(sheet, 1);
    ut::TypeText(meta, kMetaAuthorId, u"Someone");
    ut::PressSheetButton(sheet, PSBTN_OK);
    ut::PumpUntilIdle();
    stayed = ut::ActiveModal() == sheet;
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  }));
  EXPECT_TRUE(stayed);
  // The refusal shows no message, and cancelling afterwards stores nothing.
  EXPECT_TRUE(prompts.Asked().empty());
  EXPECT_EQ(entry_.metadataOverrides, nullptr);
}

TEST_F(FileOptionsSheetTest, PreviewShowsTheUnconfirmedRotationAndAdjustments) {
  MakeEntry("wide.bmp", 40, 20);
  uint32_t w = 0, h = 0, pixel = 0;
  RunSheet(0, [&](HWND sheet) {
    HWND info = ShowPage(sheet, 0);
    // Index 1 is "90° ccw"; the rotation and the invert below are shown in the preview before they
    // are confirmed.
    ut::SelectComboItem(info, kRotateListId, 1);
    HWND adjust = ShowPage(sheet, 2);
    ut::Click(adjust, kInvertBoxId);
    ShowPage(sheet, 3);
    PreviewPane* pane = CurrentFileOptionsPreview();
    ASSERT_NE(pane, nullptr);
    pane->WaitForLoad();
    pane->GetViewSize(&w, &h);
    // A quarter turn counter-clockwise puts the picture's right side (green) on top.
    pane->GetViewPixel(2, 2, &pixel);
    ShowPage(sheet, 0);
    EXPECT_EQ(CurrentFileOptionsPreview(), nullptr);  // the pane goes with its page
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  });
  // A quarter turn of the 40x20 picture gives a 20x40 view.
  EXPECT_EQ(w, 20u);
  EXPECT_EQ(h, 40u);
  // Green 0x00FF00 inverted is 0xFF00FF.
  EXPECT_EQ(pixel & 0xFFFFFF, 0xFF00FFu);  // inverted green
  // The sheet was cancelled, so the previewed settings never reach the entry.
  EXPECT_EQ(entry_.GetOrientation(), 0);
  EXPECT_EQ(entry_.adjustments, nullptr);
}

TEST_F(FileOptionsSheetTest, StartPageFollowsTheLastPageShown) {
  MakeEntry("s.bmp");
  RunSheet(2, [&](HWND sheet) {
    EXPECT_EQ(ut::SheetPageIndex(sheet), 2);
    ShowPage(sheet, 1);
    ut::PressSheetButton(sheet, PSBTN_CANCEL);
  });
  // The last page shown is remembered even when the sheet is cancelled.
  EXPECT_EQ(LastFileOptionsPage(), 1);
  int opened = -1;
  // A start page of -1 opens the remembered page, and 7, beyond the four pages, opens page 0; act
  // leaves these sheets open, so RunSheet's posted cancel closes them.
  RunSheet(-1, [&](HWND sheet) { opened = ut::SheetPageIndex(sheet); });
  EXPECT_EQ(opened, 1);
  RunSheet(7, [&](HWND sheet) { opened = ut::SheetPageIndex(sheet); });
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace dialogtest
