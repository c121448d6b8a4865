// The open dialog's file list shows every column whole as soon as the folder is read: sizes in
// KiB, type names and dates are never clipped, without a click in the dialog first.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;
using plat::WString;

namespace {

// Waits until the folder's files are rows of the list and their sizes are known.
bool WaitForRows(QTreeView* tree, int rows) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 120000) {  // a hang guard: a loaded machine reads the folder late
    ut::PumpUntilIdle(100);
    const QModelIndex root = tree->rootIndex();
    if (tree->model()->rowCount(root) >= rows &&
        !tree->model()->index(0, 1, root).data().toString().isEmpty()) {
      return true;
    }
    QThread::msleep(5);
  }
  return false;
}

class FileListFit : public UiTest {};

TEST_F(FileListFit, EveryColumnIsShownWholeWhenTheDialogOpens) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Sizes of tens of KiB and type names longer than the toolkit's sample texts.
  const char* names[] = {"holiday photo taken on the beach.jpg", "scan.png", "cover.tiff"};
  int size = 61 * 1024 + 317;
  for (const char* n : names) {
    QFile f(dir.filePath(QString::fromLatin1(n)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
    size += 9000;
  }
  const WString folder = plat::FromUtf8(dir.path().toStdString());
  ut::ScriptedPrompts prompts;
  prompts.ShowDialog();
  std::vector<char16_t> buffer(1024, 0);
  OPENFILENAMEW ofn{};
  ofn.lpstrFilter = u"All files\0*.*\0";
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrInitialDir = folder.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
  bool rows = false;
  std::vector<int> shown, needed;
  int listWidth = 0, viewportWidth = 0;
  ut::OnNextModal([&](HWND fd) {
    QFileDialog* d = ShownFileDialog();
    auto* tree = d ? d->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    if (tree && tree->isVisible() && WaitForRows(tree, 3)) {
      rows = true;
      ut::PumpUntilIdle();
      QHeaderView* header = tree->header();
      for (int c = 1; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        shown.push_back(header->sectionSize(c));
        tree->resizeColumnToContents(c);  // the width its widest text needs
        needed.push_back(header->sectionSize(c));
        header->resizeSection(c, shown.back());
      }
      const int scrollBar = tree->verticalScrollBar()->isVisible()
                                ? tree->verticalScrollBar()->width()
                                : 0;
      listWidth = header->length();
      viewportWidth = tree->viewport()->width() + scrollBar;
    }
    SendMessageW(fd, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  ASSERT_TRUE(rows);
  ASSERT_EQ(shown.size(), needed.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_GE(shown[i], needed[i]) << "column " << i + 1;
  EXPECT_LE(listWidth, viewportWidth);
}

}  // namespace
