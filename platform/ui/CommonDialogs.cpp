// The common dialogs (message box, open/save with a hook and a side panel, colour chooser, folder
// chooser), shell launches, special folders, and the Windows services Linux does without (COM,
// the common controls, the taskbar list, the help control).
#include <QApplication>
#include <QGuiApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QComboBox>
#include <QAbstractItemView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/FindFiles.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiParts.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {
namespace {

DWORD g_lastDialogError = 0;
TaskbarListFactory g_taskbarFactory = nullptr;

// Runs a toolkit dialog modally under the layer's loop (a posted quit ends it as well).
int RunQtDialog(QDialog* dlg, HWND record) {
  bool done = false;
  int result = 0;
  QObject::connect(dlg, &QDialog::finished, [&done, &result](int r) {
    // The first end counts: an accept or reject that reaches the dialog after it has closed
    // (before its loop has returned) changes nothing, as with a window that is gone.
    if (done) return;
    done = true;
    result = r;
    WakeModalLoops();
  });
  dlg->setWindowModality(Qt::ApplicationModal);
  dlg->show();
  RaiseWindow(dlg);
  RunModalLoop(record, [&done] { return done; });
  if (!done) {
    QObject::disconnect(dlg, &QDialog::finished, nullptr, nullptr);
    dlg->reject();
    return 0;
  }
  return result;
}

// The toolkit's file list gives its size, type and date columns widths from sample texts that
// are narrower than what it shows ("KiB" sizes, type names, dates with seconds). Each time a
// folder has been read, those columns take the width of their widest text, and the dialog grows
// (never shrinks, never beyond a real screen) so that the list shows every column.
void FitFileListColumns(QFileDialog* dlg) {
  auto* tree = dlg->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!tree || !tree->header()) return;
  QHeaderView* header = tree->header();
  for (int c = 1; c < header->count(); ++c) {
    if (!header->isSectionHidden(c)) tree->resizeColumnToContents(c);
  }
  if (!tree->isVisible()) return;
  const int scrollBar = tree->verticalScrollBar() ? tree->verticalScrollBar()->sizeHint().width() : 0;
  const int missing = header->length() + scrollBar - tree->viewport()->width();
  if (missing <= 0) return;
  int width = dlg->width() + missing;
  QScreen* screen = dlg->screen();
  if (screen && !plat::ui::IsOffscreen()) width = std::min(width, screen->availableGeometry().width());
  if (width > dlg->width()) dlg->resize(width, dlg->height());
}

// Fits the columns once the events waiting now have been handled; several requests meanwhile
// make one fit.
void ScheduleFileListFit(QFileDialog* dlg) {
  static const char* const kPending = "calvixFitPending";
  if (dlg->property(kPending).toBool()) return;
  dlg->setProperty(kPending, true);
  QMetaObject::invokeMethod(
      dlg,
      [dlg] {
        dlg->setProperty(kPending, false);
        FitFileListColumns(dlg);
      },
      Qt::QueuedConnection);
}

// Fits the list when the dialog is shown: a folder read before that (the fit then finds the list
// hidden and leaves the dialog as it is) is fitted as the dialog opens.
class FitWhenShown : public QObject {
 public:
  explicit FitWhenShown(QFileDialog* dlg) : QObject(dlg), dlg_(dlg) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == dlg_ && e->type() == QEvent::Show) ScheduleFileListFit(dlg_);
    return false;
  }

 private:
  QFileDialog* dlg_;
};

// The list is fitted as the dialog opens and whenever its rows or their texts change: a folder
// is read in the background, its sizes and types may arrive after its names, and all of it may
// come before or after the dialog is on the screen. The dialog opens at the size that shows
// every column, without waiting for a click.
void FitFileListOnEveryFolder(QFileDialog* dlg) {
  auto* model = dlg->findChild<QFileSystemModel*>();
  if (!model) return;
  QObject::connect(model, &QFileSystemModel::directoryLoaded, dlg,
                   [dlg](const QString&) { ScheduleFileListFit(dlg); });
  QObject::connect(model, &QAbstractItemModel::rowsInserted, dlg,
                   [dlg] { ScheduleFileListFit(dlg); });
  QObject::connect(model, &QAbstractItemModel::dataChanged, dlg,
                   [dlg] { ScheduleFileListFit(dlg); });
  QObject::connect(model, &QAbstractItemModel::layoutChanged, dlg,
                   [dlg] { ScheduleFileListFit(dlg); });
  dlg->installEventFilter(new FitWhenShown(dlg));
  ScheduleFileListFit(dlg);
}

QWidget* OwnerWidget(HWND owner) {
  HWND o = Live(owner);
  return o && o->widget ? o->widget->window() : nullptr;
}

std::vector<std::pair<WString, WString>> ParseFilter(LPCWSTR filter) {
  std::vector<std::pair<WString, WString>> out;
  if (!filter) return out;
  const char16_t* p = filter;
  // Pairs of NUL-ended texts, ended by an empty text; bounded so that a malformed list cannot run
  // on for ever.
  for (int guard = 0; *p && guard < 4096; ++guard) {
    WString text(p);
    p += text.size() + 1;
    if (!*p) break;
    WString pattern(p);
    p += pattern.size() + 1;
    out.emplace_back(std::move(text), std::move(pattern));
  }
  return out;
}

QString QtFilter(const std::pair<WString, WString>& f) {
  QString patterns = ToQ(f.second);
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  QString text = ToQ(f.first);
  text.replace(QLatin1Char('('), QLatin1Char('[')).replace(QLatin1Char(')'), QLatin1Char(']'));
  return text + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
}

// Writes the choice into the caller's buffer as the system's dialog does: one path, or with
// several files the folder and the names, each NUL-ended, ended by an empty name.
bool WriteChoice(OPENFILENAMEW* ofn, const std::vector<WString>& paths, bool multiple) {
  if (paths.empty()) return false;
  WString out;
  WORD nameOffset = 0, extOffset = 0;
  if (multiple && paths.size() > 1) {
    QString folder = QFileInfo(ToQ(paths[0])).absolutePath();
    out = FromQ(folder);
    out.push_back(0);
    for (const WString& p : paths) {
      out += FromQ(QFileInfo(ToQ(p)).fileName());
      out.push_back(0);
    }
    out.push_back(0);
    nameOffset = static_cast<WORD>(folder.size() + 1);
  } else {
    out = paths[0];
    size_t slash = out.find_last_of(u'/');
    nameOffset = static_cast<WORD>(slash == WString::npos ? 0 : slash + 1);
    size_t dot = out.find_last_of(u'.');
    extOffset = static_cast<WORD>(dot == WString::npos || dot < nameOffset ? 0 : dot + 1);
    out.push_back(0);
  }
  if (out.size() > ofn->nMaxFile) {
    g_lastDialogError = FNERR_BUFFERTOOSMALL;
    return false;
  }
  for (size_t i = 0; i < out.size(); ++i) ofn->lpstrFile[i] = out[i];
  ofn->nFileOffset = nameOffset;
  ofn->nFileExtension = extOffset;
  return true;
}

void SendFileNotify(HWND fileDlg, UINT code) {
  HWND f = Live(fileDlg);
  if (!f || !f->fileDialog) return;
  HWND child = Live(f->fileDialog->child);
  if (!child) return;
  OFNOTIFYW n{};
  n.hdr.hwndFrom = f;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = f->fileDialog->ofn;
  SendMessageW(child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Marks the file or folder dialog ended once the toolkit's dialog has closed: from then on the
// messages that would accept or cancel it are ignored.
void MarkDoneWhenFinished(HWND fileDlg) {
  HWND f = Live(fileDlg);
  if (!f || !f->fileDialog || !f->fileDialog->dialog) return;
  QObject::connect(f->fileDialog->dialog, &QDialog::finished, [f](int) {
    if (Live(f) && f->fileDialog) f->fileDialog->done = true;
  });
}

// Wraps a part of the toolkit's dialog so that it can be addressed by its Windows id.
HWND WrapPart(HWND fileDlg, QWidget* part, WndKind kind, int id) {
  return part ? NewWindow(kind, part, fileDlg, id, 0) : nullptr;
}

// The dialog's own button texts are renewed by the toolkit on every selection; a caption the
// program gives the OK button is made the dialog's accept label so that it stays.
LRESULT OkButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  if (h && msg == WM_SETTEXT) {
    HWND fd = Live(h->parent);
    if (fd && fd->fileDialog && fd->fileDialog->dialog) {
      fd->fileDialog->dialog->setLabelText(QFileDialog::Accept,
                                           ToQ(reinterpret_cast<LPCWSTR>(lParam)));
    }
  }
  return ClassProc(hwnd, msg, wParam, lParam);
}

BOOL RunFileDialog(OPENFILENAMEW* ofn, bool save) {
  g_lastDialogError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  bool multiple = !save && (ofn->Flags & OFN_ALLOWMULTISELECT);
  plat::ui::Prompt p;
  p.kind = save ? plat::ui::PromptKind::SaveFile : plat::ui::PromptKind::OpenFile;
  p.owner = ofn->hwndOwner;
  p.title = ofn->lpstrTitle ? WString(ofn->lpstrTitle) : WString();
  p.filters = ParseFilter(ofn->lpstrFilter);
  p.filterIndex = ofn->nFilterIndex > 0 ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
  p.multiple = multiple;
  WString initial(ofn->lpstrFile, std::char_traits<char16_t>::length(ofn->lpstrFile) < ofn->nMaxFile
                                      ? std::char_traits<char16_t>::length(ofn->lpstrFile)
                                      : ofn->nMaxFile - 1);
  p.fileName = initial;
  p.folder = ofn->lpstrInitialDir ? WString(ofn->lpstrInitialDir) : WString();
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    if (!p.accepted || p.paths.empty()) return FALSE;
    if (!multiple && p.paths.size() > 1) p.paths.resize(1);
    if (!WriteChoice(ofn, p.paths, multiple)) return FALSE;
    if (p.filterIndex >= 0 && p.filterIndex < static_cast<int>(p.filters.size())) {
      ofn->nFilterIndex = static_cast<DWORD>(p.filterIndex + 1);
    }
    return TRUE;
  }

  auto* dlg = new QFileDialog(OwnerWidget(ofn->hwndOwner), ToQ(p.title));
  dlg->setOption(QFileDialog::DontUseNativeDialog, true);
  dlg->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg->setFileMode(save ? QFileDialog::AnyFile
                        : (multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
  dlg->setOption(QFileDialog::DontConfirmOverwrite, !(ofn->Flags & OFN_OVERWRITEPROMPT));
  dlg->setOption(QFileDialog::ReadOnly, false);
  // The type box shows each filter's description as the program gives it, without its patterns.
  dlg->setOption(QFileDialog::HideNameFilterDetails, true);
  QStringList nameFilters;
  for (const auto& f : p.filters) nameFilters << QtFilter(f);
  if (!nameFilters.isEmpty()) {
    dlg->setNameFilters(nameFilters);
    if (p.filterIndex >= 0 && p.filterIndex < nameFilters.size()) {
      dlg->selectNameFilter(nameFilters.at(p.filterIndex));
    }
  }
  QString initialPath = ToQ(initial);
  QFileInfo initialInfo(initialPath);
  if (!p.folder.empty()) {
    dlg->setDirectory(ToQ(p.folder));
  } else if (!initialPath.isEmpty() && initialInfo.isAbsolute()) {
    dlg->setDirectory(initialInfo.absolutePath());
  }
  if (!initialPath.isEmpty()) dlg->selectFile(initialInfo.fileName());

  HWND rec = NewWindow(WndKind::FileDialog, dlg, Live(ofn->hwndOwner), 0, 0);
  rec->topLevel = true;
  rec->modal = true;
  rec->fileDialog = std::make_unique<FileDialogData>();
  FileDialogData* fd = rec->fileDialog.get();
  fd->ofn = ofn;
  fd->save = save;
  fd->dialog = dlg;
  fd->filters = p.filters;
  fd->filterIndex = p.filterIndex;
  fd->hook = (ofn->Flags & OFN_ENABLEHOOK) ? ofn->lpfnHook : nullptr;

  // The parts of the dialog that the program addresses by their Windows ids.
  if (auto* box = dlg->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
    if (HWND ok = WrapPart(rec, box->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open),
                           WndKind::Button, IDOK)) {
      ok->wndProc = &OkButtonProc;
    }
    WrapPart(rec, box->button(QDialogButtonBox::Cancel), WndKind::Button, IDCANCEL);
  }
  WrapPart(rec, dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), WndKind::Edit, cmb13);
  WrapPart(rec, dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")), WndKind::Combo, cmb1);

  // The caller's child dialog sits beside the file list and receives the hook's messages.
  if (fd->hook) {
    static const DialogTemplate kEmpty{0, nullptr, 0, 0, WS_CHILD, 0, nullptr, 0, 0, nullptr, 0};
    const DialogTemplate* tmpl = &kEmpty;
    if ((ofn->Flags & OFN_ENABLETEMPLATE) && ofn->lpTemplateName &&
        IS_INTRESOURCE(ofn->lpTemplateName)) {
      if (const DialogTemplate* t = FindDialogTemplate(
              static_cast<int>(reinterpret_cast<uintptr_t>(ofn->lpTemplateName)))) {
        tmpl = t;
      }
    }
    HWND child = nullptr;
    BuildDialog(*tmpl, dlg, rec, false, reinterpret_cast<DLGPROC>(fd->hook),
                reinterpret_cast<LPARAM>(ofn), &child);
    if (Live(child) && Live(rec)) {
      rec->fileDialog->child = child;
      if (auto* grid = qobject_cast<QGridLayout*>(dlg->layout())) {
        QSize s = child->widget->size();
        child->widget->setMinimumSize(s);
        grid->addWidget(child->widget, 0, grid->columnCount(), grid->rowCount(), 1,
                        Qt::AlignTop | Qt::AlignLeft);
      }
      if (tmpl == &kEmpty) child->widget->hide();
    }
  }
  QObject::connect(dlg, &QFileDialog::currentChanged, [rec](const QString& path) {
    if (!Live(rec)) return;
    rec->fileDialog->currentPath = FromQ(path);
    SendFileNotify(rec, CDN_SELCHANGE);
  });
  QObject::connect(dlg, &QFileDialog::directoryEntered, [rec](const QString&) {
    if (!Live(rec)) return;
    rec->fileDialog->currentPath.clear();
    SendFileNotify(rec, CDN_FOLDERCHANGE);
  });
  QObject::connect(dlg, &QFileDialog::filterSelected, [rec](const QString& filter) {
    if (!Live(rec)) return;
    QFileDialog* d = rec->fileDialog->dialog;
    if (d) rec->fileDialog->filterIndex = static_cast<int>(d->nameFilters().indexOf(filter));
    SendFileNotify(rec, CDN_TYPECHANGE);
  });
  if (fd->child) {
    // The end of initialisation is reported once the dialog is on the screen.
    QMetaObject::invokeMethod(
        dlg, [rec] { SendFileNotify(rec, CDN_INITDONE); }, Qt::QueuedConnection);
  }
  if (ofn->lpstrTitle) dlg->setWindowTitle(ToQ(ofn->lpstrTitle));
  FitFileListOnEveryFolder(dlg);
  MarkDoneWhenFinished(rec);
  int result = RunQtDialog(dlg, rec);
  BOOL ok = FALSE;
  if (result == QDialog::Accepted && Live(rec)) {
    std::vector<WString> chosen;
    for (const QString& f : dlg->selectedFiles()) chosen.push_back(FromQ(f));
    if (WriteChoice(ofn, chosen, multiple)) {
      int idx = static_cast<int>(dlg->nameFilters().indexOf(dlg->selectedNameFilter()));
      if (idx >= 0) ofn->nFilterIndex = static_cast<DWORD>(idx + 1);
      ok = TRUE;
    }
  }
  if (Live(rec)) {
    DestroyRecord(rec, true);
  } else {
    dlg->deleteLater();
  }
  return ok;
}

}  // namespace

LRESULT FileDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  if (!h || !h->fileDialog) return 0;
  FileDialogData* fd = h->fileDialog.get();
  QFileDialog* dlg = fd->dialog;
  if (!dlg) return 0;
  auto copyOut = [&](const QString& s) -> LRESULT {
    int need = static_cast<int>(s.size()) + 1;
    if (static_cast<int>(wParam) < need || !lParam) return need;
    CopyText(s, reinterpret_cast<char16_t*>(lParam), static_cast<int>(wParam));
    return need;
  };
  switch (msg) {
    case CDM_GETFILEPATH:
      return copyOut(ToQ(fd->currentPath));
    case CDM_GETFOLDERPATH:
      return copyOut(dlg->directory().absolutePath());
    case CDM_GETSPEC:
      return copyOut(QFileInfo(ToQ(fd->currentPath)).fileName());
    case CDM_SETCONTROLTEXT:
      SetDlgItemTextW(h, static_cast<int>(wParam), reinterpret_cast<LPCWSTR>(lParam));
      return 0;
    case CDM_HIDECONTROL:
      ShowWindow(GetDlgItem(h, static_cast<int>(wParam)), SW_HIDE);
      return 0;
    case CDM_SETVIEWMODE:
      dlg->setViewMode(wParam == 2 ? QFileDialog::Detail : QFileDialog::List);
      return TRUE;
    case WM_COMMAND:
      // A dialog that has closed takes no further OK or Cancel (its choice stays as it was).
      if (fd->done) return 0;
      if (LOWORD(wParam) == IDOK) {
        if (HWND okButton = GetDlgItem(h, IDOK)) {
          SendMessageW(okButton, BM_CLICK, 0, 0);
        } else {
          static_cast<QDialog*>(dlg)->accept();
        }
      } else if (LOWORD(wParam) == IDCANCEL) {
        dlg->reject();
      }
      return 0;
    case WM_CLOSE:
      if (!fd->done) dlg->reject();
      return 0;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

// ---------------------------------------------------------------------------------------------

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return g_lastDialogError; }

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::MessageBox;
  p.owner = owner;
  p.title = caption ? WString(caption) : WString(u"Error");
  p.text = text ? WString(text) : WString();
  p.icon = type & 0xF0;
  bool hasCancel = false;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      p.buttons = {{u"OK", IDOK}, {u"Cancel", IDCANCEL}};
      hasCancel = true;
      break;
    case MB_ABORTRETRYIGNORE:
      p.buttons = {{u"Abort", IDABORT}, {u"Retry", IDRETRY}, {u"Ignore", IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      p.buttons = {{u"Yes", IDYES}, {u"No", IDNO}, {u"Cancel", IDCANCEL}};
      hasCancel = true;
      break;
    case MB_YESNO:
      p.buttons = {{u"Yes", IDYES}, {u"No", IDNO}};
      break;
    case MB_RETRYCANCEL:
      p.buttons = {{u"Retry", IDRETRY}, {u"Cancel", IDCANCEL}};
      hasCancel = true;
      break;
    default:
      p.buttons = {{u"OK", IDOK}};
      break;
  }
  // Closing the box gives Cancel where there is one, otherwise the default button.
  size_t def = (type & MB_DEFBUTTON2) && p.buttons.size() > 1 ? 1 : 0;
  p.defaultValue = hasCancel ? IDCANCEL : p.buttons[def].value;
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    return static_cast<int>(p.value);
  }
  auto* box = new QMessageBox(OwnerWidget(owner));
  box->setWindowTitle(ToQ(p.title));
  box->setText(ToQ(p.text));
  int icon = type & 0xF0;
  box->setIcon(icon == MB_ICONHAND ? QMessageBox::Critical
               : icon == MB_ICONQUESTION ? QMessageBox::Question
               : icon == MB_ICONEXCLAMATION ? QMessageBox::Warning
               : icon == MB_ICONASTERISK ? QMessageBox::Information
                                         : QMessageBox::NoIcon);
  std::vector<std::pair<QAbstractButton*, intptr_t>> buttons;
  for (size_t i = 0; i < p.buttons.size(); ++i) {
    QPushButton* b = box->addButton(ToQ(p.buttons[i].caption), QMessageBox::AcceptRole);
    buttons.emplace_back(b, p.buttons[i].value);
    if (i == def) box->setDefaultButton(b);
    // Escape answers Cancel where the box has one.
    if (p.buttons[i].value == IDCANCEL) box->setEscapeButton(b);
  }
  HWND rec = NewWindow(WndKind::Other, box, Live(owner), 0, 0);
  rec->topLevel = true;
  bool done = false;
  intptr_t answer = p.defaultValue;
  QObject::connect(box, &QMessageBox::buttonClicked, [&](QAbstractButton* b) {
    for (auto& e : buttons) {
      if (e.first == b) answer = e.second;
    }
    done = true;
    WakeModalLoops();
  });
  QObject::connect(box, &QDialog::finished, [&](int) {
    done = true;
    WakeModalLoops();
  });
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  RunModalLoop(rec, [&done] { return done; });
  QObject::disconnect(box, nullptr, nullptr, nullptr);
  if (Live(rec)) {
    DestroyRecord(rec, true);
  } else {
    box->deleteLater();
  }
  return static_cast<int>(answer);
}

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc) return FALSE;
  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::Color;
  p.owner = cc->hwndOwner;
  p.color = (cc->Flags & CC_RGBINIT) ? cc->rgbResult : RGB(0, 0, 0);
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    if (!p.accepted) return FALSE;
    cc->rgbResult = p.chosenColor & 0xFFFFFFu;
    return TRUE;
  }
  auto* dlg = new QColorDialog(ToQColor(p.color), OwnerWidget(cc->hwndOwner));
  dlg->setOption(QColorDialog::DontUseNativeDialog, true);
  if (cc->lpCustColors) {
    for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) {
      QColorDialog::setCustomColor(i, ToQColor(cc->lpCustColors[i]));
    }
  }
  HWND rec = NewWindow(WndKind::Other, dlg, Live(cc->hwndOwner), 0, 0);
  rec->topLevel = true;
  int result = RunQtDialog(dlg, rec);
  BOOL ok = FALSE;
  if (result == QDialog::Accepted) {
    cc->rgbResult = FromQColor(dlg->currentColor());
    ok = TRUE;
  }
  if (cc->lpCustColors) {
    for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) {
      cc->lpCustColors[i] = FromQColor(QColorDialog::customColor(i));
    }
  }
  if (Live(rec)) {
    DestroyRecord(rec, true);
  } else {
    dlg->deleteLater();
  }
  return ok;
}

BOOL BrowseFolderDialog(HWND owner, LPCWSTR title, LPCWSTR start, LPWSTR path, UINT size) {
  if (!path || size == 0) return FALSE;
  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::Folder;
  p.owner = owner;
  p.title = title ? WString(title) : WString();
  p.folder = start ? WString(start) : WString();
  QString chosen;
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    if (!p.accepted || p.paths.empty()) return FALSE;
    chosen = ToQ(p.paths[0]);
  } else {
    auto* dlg = new QFileDialog(OwnerWidget(owner), ToQ(p.title));
    dlg->setOption(QFileDialog::DontUseNativeDialog, true);
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly, true);
    if (!p.folder.empty()) dlg->setDirectory(ToQ(p.folder));
    HWND rec = NewWindow(WndKind::FileDialog, dlg, Live(owner), 0, 0);
    rec->topLevel = true;
    rec->fileDialog = std::make_unique<FileDialogData>();
    rec->fileDialog->dialog = dlg;
    FitFileListOnEveryFolder(dlg);
    MarkDoneWhenFinished(rec);
    int result = RunQtDialog(dlg, rec);
    if (result == QDialog::Accepted && !dlg->selectedFiles().isEmpty()) {
      chosen = dlg->selectedFiles().first();
    }
    if (Live(rec)) {
      DestroyRecord(rec, true);
    } else {
      dlg->deleteLater();
    }
    if (chosen.isEmpty()) return FALSE;
  }
  while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
  if (static_cast<UINT>(chosen.size()) + 1 > size) return FALSE;
  CopyText(chosen, path, static_cast<int>(size));
  return TRUE;
}

INT_PTR ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir,
                      int show) {
  (void)params;
  (void)show;
  // "find" is the layer's own find-files window, in the folder named by file or else by dir.
  if (verb && WString(verb) == u"find")
    return plat::ui::OpenFindFilesWindow(owner, file && *file ? file : dir) ? 42 : 31;
  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::ShellOpen;
  p.owner = owner;
  p.text = verb ? WString(verb) : WString(u"open");
  p.fileName = file ? WString(file) : WString();
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    return p.accepted ? 42 : 31;
  }
  if (p.text != u"open" || p.fileName.empty()) return 31;
  QString target = ToQ(p.fileName);
  QUrl url;
  static const char* const kSchemes[] = {"http:", "https:", "ftp:", "mailto:", "file:"};
  bool isAddress = false;
  for (const char* s : kSchemes) {
    if (target.startsWith(QLatin1String(s), Qt::CaseInsensitive)) isAddress = true;
  }
  if (isAddress) {
    url = QUrl(target);
  } else {
    if (!QFileInfo::exists(target)) return 2;
    url = QUrl::fromLocalFile(target);
  }
  return QDesktopServices::openUrl(url) ? 42 : 31;
}

namespace {

QString HomeDir() {
  const char* home = std::getenv("HOME");
  return home && *home ? QString::fromLocal8Bit(home) : QDir::homePath();
}

QString XdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v && v[0] == '/') return QString::fromLocal8Bit(v);
  return HomeDir() + QLatin1Char('/') + QLatin1String(fallback);
}

UINT CopyFolder(const QString& s, LPWSTR buffer, UINT size) {
  UINT need = static_cast<UINT>(s.size()) + 1;
  if (!buffer || size < need) return need;
  CopyText(s, buffer, static_cast<int>(size));
  return need - 1;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
  (void)owner;
  (void)token;
  (void)flags;
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  QString folder;
  switch (csidl & 0xFF) {
    case CSIDL_APPDATA:
      folder = XdgDir("XDG_CONFIG_HOME", ".config");
      break;
    case CSIDL_PROGRAMS:
      folder = XdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/applications");
      break;
    case CSIDL_STARTUP:
      folder = XdgDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/autostart");
      break;
    case CSIDL_PROGRAM_FILES_COMMON:
      folder = QStringLiteral("/usr/lib");
      break;
    case CSIDL_PERSONAL:
      folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      break;
    case CSIDL_MYMUSIC:
      folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
      break;
    case CSIDL_MYPICTURES:
      folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
      break;
    case CSIDL_MYVIDEO:
      folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
      break;
    case CSIDL_DESKTOPDIRECTORY:
      folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
      break;
    default:
      return E_FAIL;
  }
  if (folder.isEmpty() || folder.size() >= 260) return E_FAIL;
  CopyText(folder, path, 260);
  return S_OK;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyFolder(QStringLiteral("/usr"), buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopyFolder(QStringLiteral("/usr/lib"), buffer, size);
}

HRESULT CoInitializeEx(void* reserved, DWORD flags) {
  (void)reserved;
  (void)flags;
  return S_OK;
}

void CoUninitialize() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) { return icc ? TRUE : FALSE; }

HRESULT CreateTaskbarList(ITaskbarList3** out) {
  if (!out) return E_INVALIDARG;
  *out = g_taskbarFactory ? g_taskbarFactory() : CreateLauncherTaskbar();
  return *out ? S_OK : E_NOINTERFACE;
}

TaskbarListFactory SetTaskbarListFactory(TaskbarListFactory factory) {
  TaskbarListFactory old = g_taskbarFactory;
  g_taskbarFactory = factory;
  return old;
}

namespace {

// The HTML Help control does not exist here. Its stand-in opens our guide, the ".html" file
// beside the help file that is asked for, in the desktop's browser at the topic's anchor
// ("topic-9901"); without a desktop it prints where the guide is.
char g_helpControl;  // its address is the stand-in's module handle and help window

bool EndsWithNoCase(const QString& s, const char* suffix) {
  return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

bool HasDesktop() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// An address as an HTML attribute's text (a fully encoded address holds no quotes, angle
// brackets or backslashes, so it stands in a script's string as it is).
QString AttributeText(const QString& address) {
  QString out = address;
  return out.replace(u'&', QStringLiteral("&amp;"));
}

// The user's own runtime folder ($XDG_RUNTIME_DIR, else the one Qt makes private to the user).
QString RuntimeFolder() {
  const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && QFileInfo(xdg).isDir()) return xdg;
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// Writes (whole or not at all) a page that forwards the browser to target; its address, or an
// empty one when it cannot be written.
QUrl WriteForwardingPage(const QUrl& target, const QString& anchor) {
  const QString folder = RuntimeFolder();
  if (folder.isEmpty()) return QUrl();
  QString name = anchor;
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != u'-') c = u'_';
  const QString path = folder + QStringLiteral("/calvix-help-") + name + QStringLiteral(".html");
  const QString address = target.toString(QUrl::FullyEncoded);
  const QString page =
      QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                     "<meta http-equiv=\"refresh\" content=\"0; url=%1\">\n"
                     "<title>Calvix help</title></head>\n<body>\n"
                     "<script>location.replace(\"%2\");</script>\n"
                     "<p><a href=\"%1\">Calvix help</a></p>\n</body></html>\n")
          .arg(AttributeText(address), address);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QUrl();
  const QByteArray bytes = page.toUtf8();
  if (file.write(bytes) != bytes.size() || !file.commit()) return QUrl();
  return QUrl::fromLocalFile(path);
}

}  // namespace

bool plat::ui::OpenDocumentAt(const WString& path, const WString& anchor) {
  QUrl url = QUrl::fromLocalFile(QFileInfo(ToQ(path)).absoluteFilePath());
  if (!anchor.empty()) {
    url.setFragment(ToQ(anchor));
    const QUrl page = WriteForwardingPage(url, ToQ(anchor));
    if (page.isValid()) url = page;
  }
  const QString address = url.toString(QUrl::FullyEncoded);
  if (QProcess::startDetached(QStringLiteral("xdg-open"), {address})) return true;
  return QDesktopServices::openUrl(url);
}

namespace {

HWND HtmlHelpStandIn(HWND owner, LPCWSTR file, UINT command, DWORD_PTR data) {
  constexpr UINT kDisplayTopic = 0x0000, kHelpContext = 0x000F, kContextMenu = 0x0010,
                 kWmHelp = 0x0011;
  if (!file || (command != kDisplayTopic && command != kHelpContext && command != kContextMenu &&
                command != kWmHelp)) {
    return nullptr;
  }
  QString path = ToQ(WString(file));
  if (EndsWithNoCase(path, ".chm")) path = path.left(path.size() - 4) + QStringLiteral(".html");
  if (!EndsWithNoCase(path, ".html") || !QFileInfo(path).isFile()) return nullptr;
  DWORD_PTR topic = 0;
  if (command == kHelpContext) {
    topic = data;
  } else if (command == kContextMenu || command == kWmHelp) {
    // A table of (control id, topic) pairs: the first pair's topic.
    const auto* table = reinterpret_cast<const DWORD*>(data);
    if (table) topic = table[1];
  }
  const QString guide = QFileInfo(path).absoluteFilePath();
  const QString anchor =
      topic ? QStringLiteral("topic-%1").arg(static_cast<qulonglong>(topic)) : QString();
  const QString shown = guide + (anchor.isEmpty() ? QString() : u'#' + anchor);

  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::ShellOpen;
  p.owner = owner;
  p.text = u"open";
  p.fileName = FromQ(shown);
  // An answered prompt (a test's script, an unattended run) has dealt with the request.
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    return reinterpret_cast<HWND>(&g_helpControl);
  }
  if (!HasDesktop() || !plat::ui::OpenDocumentAt(FromQ(guide), FromQ(anchor))) {
    std::printf("Calvix help: %s\n", shown.toLocal8Bit().constData());
    std::fflush(stdout);
    // Nothing could show the guide (no launcher, no desktop portal): the person is told where
    // it is, so that it can be opened by hand.
    const WString text =
        u"The guide could not be opened: no program to show it was found on this system.\n\n"
        u"Open this file in a web browser:\n" + FromQ(shown);
    MessageBoxW(owner, text.c_str(), u"Calvix help", MB_OK | MB_ICONINFORMATION);
  }
  return reinterpret_cast<HWND>(&g_helpControl);
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
  if (name && QString(ToQ(WString(name))).compare(QLatin1String("HHCTRL.OCX"), Qt::CaseInsensitive) == 0) {
    return reinterpret_cast<HMODULE>(&g_helpControl);
  }
  return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (module == reinterpret_cast<HMODULE>(&g_helpControl) && name &&
      std::strcmp(name, "HtmlHelpW") == 0) {
    return reinterpret_cast<void*>(&HtmlHelpStandIn);
  }
  return nullptr;
}
