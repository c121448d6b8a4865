// The open dialog's Open button. Files selected in the view the way a person selects them (a
// click on the row, or the view's selection changed through its model), or named through the
// test interface, are chosen by a click on the button, a mouse press on it, or IDOK sent to the
// dialog. The dialog has ended as soon as the press returns: the test interface no longer
// reports it as the running modal window, and a Cancel arriving afterwards does not undo the
// choice. A typed folder is opened instead, and the dialog keeps running.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;
using plat::WString;

namespace {

// The file view the person sees: the list or, in detail mode, the tree (both share one
// selection).
QAbstractItemView* ShownView(QFileDialog* d) {
  for (const char* name : {"listView", "treeView"}) {
    auto* v = d->findChild<QAbstractItemView*>(QString::fromLatin1(name));
    if (v && v->isVisible()) return v;
  }
  return nullptr;
}

QModelIndex RowNamed(QAbstractItemView* v, const QString& name) {
  const QModelIndex root = v->rootIndex();
  for (int r = 0; r < v->model()->rowCount(root); ++r) {
    QModelIndex i = v->model()->index(r, 0, root);
    if (i.data().toString() == name) return i;
  }
  return QModelIndex();
}

// The folder is read in the background: waits until every name is a row of the view.
bool WaitForRows(QAbstractItemView* v, const QStringList& names) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    ut::PumpUntilIdle(100);
    bool all = true;
    for (const QString& n : names) all = all && RowNamed(v, n).isValid();
    if (all) return true;
    QThread::msleep(5);
  }
  return false;
}

void ClickRow(QAbstractItemView* v, const QModelIndex& index, Qt::KeyboardModifiers mods) {
  const QPoint at = v->visualRect(index).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), QPointF(v->viewport()->mapToGlobal(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
    QApplication::sendEvent(v->viewport(), &e);
  }
}

enum class Select { RowClicks, SelectionModel, TestInterface };
enum class Press { ButtonClick, MousePress, IdokMessage };

struct Case {
  const char* label;
  bool multiple;
  std::vector<const char*> names;
  Select select;
  Press press;
  bool detail;  // the detail view (a tree) instead of the list
};

class OpenButton : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    for (const char* n : {"a.txt", "b.txt", "c.txt", "other.dat"}) {
      QFile f(dir_.filePath(QString::fromLatin1(n)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    folder_ = plat::FromUtf8(dir_.path().toStdString());
  }

  // Runs the real open dialog with the action inside it; returns GetOpenFileNameW's result.
  BOOL RunDialog(bool multiple, const std::function<void(HWND)>& action) {
    ut::ScriptedPrompts prompts;
    prompts.ShowDialog();
    buffer_.assign(1024, u'#');
    buffer_[0] = 0;
    OPENFILENAMEW ofn{};
    ofn.lpstrFilter = u"Text\0*.txt\0All files\0*.*\0";
    ofn.lpstrFile = buffer_.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer_.size());
    ofn.lpstrInitialDir = folder_.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                (multiple ? OFN_ALLOWMULTISELECT : 0);
    ut::OnNextModal(action);
    return GetOpenFileNameW(&ofn);
  }

  QTemporaryDir dir_;
  WString folder_;
  std::vector<char16_t> buffer_;
};

TEST_F(OpenButton, SelectedFilesAreChosenByThePressAndTheDialogHasEnded) {
  const Case cases[] = {
      {"row click, button", false, {"b.txt"}, Select::RowClicks, Press::ButtonClick, false},
      {"row click, mouse on button", false, {"b.txt"}, Select::RowClicks, Press::MousePress, true},
      {"row click, IDOK", false, {"b.txt"}, Select::RowClicks, Press::IdokMessage, false},
      {"rows ctrl-clicked, IDOK", true, {"a.txt", "c.txt"}, Select::RowClicks, Press::IdokMessage,
       true},
      {"rows ctrl-clicked, button", true, {"a.txt", "b.txt"}, Select::RowClicks,
       Press::ButtonClick, false},
      {"selection model, button", true, {"b.txt", "c.txt"}, Select::SelectionModel,
       Press::ButtonClick, true},
      {"selection model, IDOK", false, {"c.txt"}, Select::SelectionModel, Press::IdokMessage,
       false},
      {"test interface, IDOK", true, {"b.txt"}, Select::TestInterface, Press::IdokMessage, false},
      {"test interface, mouse on button", false, {"a.txt"}, Select::TestInterface,
       Press::MousePress, true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QStringList names;
    for (const char* n : c.names) names << QString::fromLatin1(n);
    bool ran = false, rowsShown = false, enabledBefore = false, cancelTaken = true;
    HWND activeAfter = nullptr;
    QStringList viewSelection;
    std::string shownView;
    const BOOL chosen = RunDialog(c.multiple, [&](HWND fd) {
      ran = true;
      SendMessageW(fd, CDM_SETVIEWMODE, c.detail ? 2 : 1, 0);
      QFileDialog* d = ShownFileDialog();
      QAbstractItemView* view = d ? ShownView(d) : nullptr;
      if (view) shownView = view->objectName().toStdString();
      if (view && WaitForRows(view, names)) {
        rowsShown = true;
        for (int i = 0; i < names.size(); ++i) {
          const QModelIndex row = RowNamed(view, names[i]);
          if (c.select == Select::RowClicks) {
            ClickRow(view, row, i == 0 ? Qt::NoModifier : Qt::ControlModifier);
          } else if (c.select == Select::SelectionModel) {
            view->selectionModel()->setCurrentIndex(
                row, (i == 0 ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                         QItemSelectionModel::Rows);
          } else {
            ut::FileDialogSelect(fd, folder_ + u"/" + plat::FromUtf8(c.names[i]));
          }
        }
        ut::PumpUntilIdle();
        for (const QModelIndex& i : view->selectionModel()->selectedRows()) {
          viewSelection << i.data().toString();
        }
        viewSelection.sort();
        enabledBefore = ut::IsEnabled(fd, IDOK);
        switch (c.press) {
          case Press::ButtonClick: ut::Click(fd, IDOK); break;
          case Press::MousePress: ut::PostClick(fd, IDOK); break;
          case Press::IdokMessage: SendMessageW(fd, WM_COMMAND, IDOK, 0); break;
        }
        ut::PumpUntilIdle();
        activeAfter = ut::ActiveModal();
      }
      // A Cancel after the press must not undo the choice (and ends the dialog when the press
      // did not).
      cancelTaken = ut::FileDialogCancel(fd);
      SendMessageW(fd, WM_COMMAND, IDCANCEL, 0);
    });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(rowsShown);
    EXPECT_EQ(shownView, c.detail ? "treeView" : "listView");
    EXPECT_EQ(viewSelection, names);
    EXPECT_TRUE(enabledBefore);
    EXPECT_EQ(activeAfter, nullptr);
    EXPECT_FALSE(cancelTaken);
    EXPECT_TRUE(chosen);
    WString expected;
    if (c.multiple && c.names.size() > 1) {
      expected = folder_ + WString(1, 0);
      for (const char* n : c.names) expected += plat::FromUtf8(n) + WString(1, 0);
      expected.push_back(0);
    } else {
      expected = folder_ + u"/" + plat::FromUtf8(c.names[0]) + WString(1, 0);
    }
    EXPECT_EQ(Narrow(WString(buffer_.data(), expected.size())), Narrow(expected));
  }
}

TEST_F(OpenButton, ATypedFolderIsOpenedAndNothingSelectedChoosesNothing) {
  bool ran = false, enabledEmpty = true, runningAfterEmpty = false, runningAfterFolder = false;
  WString folderAfter;
  int cancelAccepted = 0;
  const BOOL chosen = RunDialog(true, [&](HWND fd) {
    ran = true;
    ut::PumpUntilIdle();
    // Nothing selected or typed: the button is off and IDOK chooses nothing.
    enabledEmpty = ut::IsEnabled(fd, IDOK);
    SendMessageW(fd, WM_COMMAND, IDOK, 0);
    ut::PumpUntilIdle();
    runningAfterEmpty = ut::ActiveModal() == fd;
    // A folder in the name field is entered by OK; the dialog keeps running.
    const WString typed = folder_ + u"/sub/";
    SetDlgItemTextW(fd, cmb13, typed.c_str());
    SendMessageW(fd, WM_COMMAND, IDOK, 0);
    ut::PumpUntilIdle();
    runningAfterFolder = ut::ActiveModal() == fd;
    char16_t now[520] = {};
    SendMessageW(fd, CDM_GETFOLDERPATH, 520, reinterpret_cast<LPARAM>(now));
    folderAfter = now;
    cancelAccepted += ut::FileDialogCancel(fd) ? 1 : 0;
    cancelAccepted += ut::FileDialogCancel(fd) ? 1 : 0;  // ended already
  });
  ASSERT_TRUE(ran);
  EXPECT_FALSE(enabledEmpty);
  EXPECT_TRUE(runningAfterEmpty);
  EXPECT_TRUE(runningAfterFolder);
  EXPECT_EQ(Narrow(folderAfter), Narrow(folder_ + u"/sub"));
  EXPECT_EQ(cancelAccepted, 1);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(buffer_[0], 0);
}

}  // namespace
