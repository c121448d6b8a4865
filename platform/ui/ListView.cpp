// The report list view: columns, rows with item data, a small image list, texts supplied by the
// dialog on request (LVN_GETDISPINFOW), selection, sorting with the caller's comparison, and the
// notifications of clicks, keys and selection changes.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

#include "platform/ui/UiInternal.h"
#include "platform/ui/UiParts.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {

// Maps the Qt keys that become LVN_KEYDOWN to virtual-key codes. Qt's codes for A to Z and 0 to 9
// equal their ASCII values, as the VK codes do, so those pass through unchanged. Every other key
// gives 0, and keyPressEvent sends no notification for 0.
int QtKeyToVk(int key) {
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_F1: return VK_F1;
    case Qt::Key_F5: return VK_F5;
    default:
      if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return key;
      }
      return 0;
  }
}

// The reverse mapping over the same set of keys. VK_RETURN always comes back as Key_Return, so
// Key_Enter does not survive a round trip. Unmapped codes give 0.
int VkToQtKey(int vk) {
  switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_F1: return Qt::Key_F1;
    case VK_F5: return Qt::Key_F5;
    default:
      if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
      return 0;
  }
}

namespace {

// Null when the handle is null or carries no list-view data. Callers treat null as "not a live
// list" and stop.
ListViewData* Data(HWND h) { return h ? h->listView.get() : nullptr; }

// Sends the parent LVN_GETDISPINFOW with a 1024-unit buffer. The parent may either write into that
// buffer or point pszText at its own string. A null answer, or one left as LPSTR_TEXTCALLBACKW,
// reads as empty text.
QString AskText(HWND h, int row, int column) {
  ListViewData* d = Data(h);
  if (!d || row < 0 || row >= static_cast<int>(d->rows.size())) return QString();
  char16_t buffer[1024] = {0};
  NMLVDISPINFOW di{};
  di.hdr.code = LVN_GETDISPINFOW;
  di.item.mask = LVIF_TEXT;
  di.item.iItem = row;
  di.item.iSubItem = column;
  di.item.lParam = d->rows[static_cast<size_t>(row)].lParam;
  di.item.pszText = buffer;
  di.item.cchTextMax = 1024;
  NotifyParent(h, &di.hdr);
  const char16_t* p = di.item.pszText;
  if (!p || p == LPSTR_TEXTCALLBACKW) return QString();
  // When the parent wrote into our buffer, the last unit is forced to 0. A parent that filled all
  // 1024 units without a terminator then still ends within the buffer for fromUtf16.
  if (p == buffer) {
    buffer[1023] = 0;
  }
  return QString::fromUtf16(p);
}

// Uses the same notification as AskText, asking only for LVIF_IMAGE. iImage starts at -1, so a
// parent that does not answer leaves "no image", and data() then draws no icon.
int AskImage(HWND h, int row) {
  ListViewData* d = Data(h);
  if (!d || row < 0 || row >= static_cast<int>(d->rows.size())) return -1;
  NMLVDISPINFOW di{};
  di.hdr.code = LVN_GETDISPINFOW;
  di.item.mask = LVIF_IMAGE;
  di.item.iItem = row;
  di.item.lParam = d->rows[static_cast<size_t>(row)].lParam;
  di.item.iImage = -1;
  NotifyParent(h, &di.hdr);
  return di.item.iImage;
}

// A cell marked for callback is asked of the parent each time it is shown; otherwise the stored
// text is used. A column past the row's vectors reads as empty.
QString RowText(HWND h, int row, int column) {
  ListViewData* d = Data(h);
  if (!d || row < 0 || row >= static_cast<int>(d->rows.size()) || column < 0) return QString();
  const LvRow& r = d->rows[static_cast<size_t>(row)];
  size_t c = static_cast<size_t>(column);
  if (c < r.callback.size() && r.callback[c]) return AskText(h, row, column);
  if (c < r.texts.size()) return ToQ(r.texts[c]);
  return QString();
}

// A table model that keeps no copies, only the handle. Each query reads ListViewData again through
// Live, so a destroyed list reports zero rows and no data. The Begin/End wrappers expose Qt's
// protected notifications, so the message handlers can bracket their own edits of d->rows and
// d->columns.
class LvModel : public QAbstractTableModel {
 public:
  LvModel(HWND h, QObject* parent) : QAbstractTableModel(parent), h_(h) {}

  int rowCount(const QModelIndex& parent) const override {
    ListViewData* d = Data(Live(h_));
    return parent.isValid() || !d ? 0 : static_cast<int>(d->rows.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    ListViewData* d = Data(Live(h_));
    if (parent.isValid() || !d) return 0;
    // Reports at least one column, so rows show before any column is inserted. Inserting the first
    // column or deleting the last therefore leaves the count at 1, which is why InsertColumn and
    // DeleteColumn refresh the header instead of sending column notifications there.
    return std::max(1, static_cast<int>(d->columns.size()));
  }
  QVariant data(const QModelIndex& idx, int role) const override {
    HWND h = Live(h_);
    ListViewData* d = Data(h);
    if (!d || !idx.isValid() || idx.row() >= static_cast<int>(d->rows.size())) return {};
    switch (role) {
      case Qt::DisplayRole:
        return RowText(h, idx.row(), idx.column());
      case Qt::DecorationRole: {
        if (idx.column() != 0) return {};
        HIMAGELIST__* il = LiveImageList(d->smallImages);
        if (!il) return {};
        int image = d->rows[static_cast<size_t>(idx.row())].image;
        // A row stored with I_IMAGECALLBACK asks the parent on every paint.
        if (image == I_IMAGECALLBACK) image = AskImage(h, idx.row());
        // Any index outside the image list, including -1 from a parent that stayed silent, draws
        // no icon.
        if (image < 0 || image >= static_cast<int>(il->icons.size())) return {};
        return il->icons[static_cast<size_t>(image)];
      }
      case Qt::TextAlignmentRole: {
        size_t c = static_cast<size_t>(idx.column());
        // fmt holds only the low two bits kept by InsertColumn. Anything other than right or
        // center aligns left; cells past the known columns align left too.
        int fmt = c < d->columns.size() ? d->columns[c].fmt : LVCFMT_LEFT;
        int h_align = fmt == LVCFMT_RIGHT ? Qt::AlignRight
                      : fmt == LVCFMT_CENTER ? Qt::AlignHCenter
                                             : Qt::AlignLeft;
        return QVariant(h_align | Qt::AlignVCenter);
      }
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    ListViewData* d = Data(Live(h_));
    if (!d || o != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(d->columns.size())) {
      return {};
    }
    const LvColumn& c = d->columns[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return ToQ(c.text);
    if (role == Qt::TextAlignmentRole) {
      int a = c.fmt == LVCFMT_RIGHT ? Qt::AlignRight
              : c.fmt == LVCFMT_CENTER ? Qt::AlignHCenter
                                       : Qt::AlignLeft;
      return QVariant(a | Qt::AlignVCenter);
    }
    return {};
  }
  // No editable flag is ever given; the view also turns edit triggers off.
  Qt::ItemFlags flags(const QModelIndex& idx) const override {
    return idx.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
  }

  void BeginInsertRow(int row) { beginInsertRows(QModelIndex(), row, row); }
  void EndInsertRow() { endInsertRows(); }
  void BeginRemoveRow(int row) { beginRemoveRows(QModelIndex(), row, row); }
  void EndRemoveRow() { endRemoveRows(); }
  void BeginInsertColumn(int c) { beginInsertColumns(QModelIndex(), c, c); }
  void EndInsertColumn() { endInsertColumns(); }
  void BeginRemoveColumn(int c) { beginRemoveColumns(QModelIndex(), c, c); }
  void EndRemoveColumn() { endRemoveColumns(); }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  // An empty range is ignored. For example, RowsChanged(0, -1) from a list with no rows asks for
  // no index at all.
  void RowsChanged(int first, int last) {
    if (first > last) return;
    emit dataChanged(index(first, 0), index(last, std::max(0, columnCount(QModelIndex()) - 1)));
  }
  void HeaderChanged() {
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount(QModelIndex()) - 1));
  }
  // Reorders the rows: newOrder[i] is the old row now at i. Selection follows its rows.
  void Reorder(const std::vector<int>& newOrder) {
    // With no live list, nothing moves and no layout signals are sent.
    ListViewData* d = Data(Live(h_));
    if (!d) return;
    emit layoutAboutToBeChanged();
    // Inverts the order. For newOrder {2,0,1}, oldToNew becomes {1,2,0}: old row 0 is now at 1,
    // old row 1 at 2, and old row 2 at 0.
    std::vector<int> oldToNew(newOrder.size());
    for (size_t i = 0; i < newOrder.size(); ++i) oldToNew[static_cast<size_t>(newOrder[i])] = static_cast<int>(i);
    std::vector<LvRow> rows;
    rows.reserve(d->rows.size());
    // Moves each row out of its old slot. newOrder must be a permutation of 0 to rows-1, which
    // SortRows builds.
    for (int o : newOrder) rows.push_back(std::move(d->rows[static_cast<size_t>(o)]));
    d->rows = std::move(rows);
    // Persistent indexes (the selection and the current row) are mapped to the rows' new places.
    // An index outside the mapping becomes invalid.
    QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex& i : from) {
      if (i.row() >= 0 && i.row() < static_cast<int>(oldToNew.size())) {
        to.append(index(oldToNew[static_cast<size_t>(i.row())], i.column()));
      } else {
        to.append(QModelIndex());
      }
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
  }

 private:
  HWND h_;
};

// Turns mouse and key input into NM_ and LVN_ notifications to the parent. Mouse notifications go
// out after Qt has handled the event, so the selection a click makes is already in place when the
// parent hears of it.
class LvView : public QTreeView {
 public:
  explicit LvView(QWidget* parent) : QTreeView(parent) {}

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QTreeView::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton) SendItemNotify(NM_DBLCLK, e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QTreeView::mouseReleaseEvent(e);
    if (e->button() == Qt::RightButton) {
      SendItemNotify(NM_RCLICK, e->position().toPoint());
    } else if (e->button() == Qt::LeftButton) {
      SendItemNotify(NM_CLICK, e->position().toPoint());
    }
  }
  // The parent hears of the key before the view acts on it. If the parent destroyed the list
  // meanwhile, Qt's handling is skipped so the gone view is not touched.
  void keyPressEvent(QKeyEvent* e) override {
    HWND h = FromWidget(this);
    int vk = QtKeyToVk(e->key());
    if (h && vk) {
      NMLVKEYDOWN kd{};
      kd.hdr.code = LVN_KEYDOWN;
      kd.wVKey = static_cast<WORD>(vk);
      NotifyParent(h, &kd.hdr);
      if (!Live(h)) return;
    }
    QTreeView::keyPressEvent(e);
  }

 private:
  // iItem is -1 over empty space. ptAction is mapped from viewport coordinates to the view's own
  // coordinates. lParam is filled only for a real row and stays 0 otherwise.
  void SendItemNotify(UINT code, const QPoint& pos) {
    HWND h = FromWidget(this);
    if (!h) return;
    QModelIndex idx = indexAt(pos);
    NMITEMACTIVATE ia{};
    ia.hdr.code = code;
    ia.iItem = idx.isValid() ? idx.row() : -1;
    ia.iSubItem = idx.isValid() ? idx.column() : 0;
    QPoint p = viewport()->mapTo(this, pos);
    ia.ptAction = POINT{p.x(), p.y()};
    ListViewData* d = Data(h);
    if (d && ia.iItem >= 0 && ia.iItem < static_cast<int>(d->rows.size())) {
      ia.lParam = d->rows[static_cast<size_t>(ia.iItem)].lParam;
    }
    NotifyParent(h, &ia.hdr);
  }
};

// The stored model is the LvModel made in CreateListViewControl, hence the static cast.
LvModel* Model(HWND h) {
  ListViewData* d = Data(h);
  return d ? static_cast<LvModel*>(d->model.data()) : nullptr;
}

// Expects a non-null handle whose widget is the LvView made in CreateListViewControl.
LvView* View(HWND h) { return static_cast<LvView*>(h->widget.data()); }

// Only grows the vectors; new text cells are empty and new callback flags false.
void EnsureColumns(LvRow& r, size_t n) {
  if (r.texts.size() < n) r.texts.resize(n);
  if (r.callback.size() < n) r.callback.resize(n, false);
}

// LPSTR_TEXTCALLBACKW marks the cell to be asked of the parent and clears any stored text. Null
// text stores an empty string. A negative column is ignored.
void SetRowText(LvRow& r, int column, LPCWSTR text) {
  if (column < 0) return;
  EnsureColumns(r, static_cast<size_t>(column) + 1);
  size_t c = static_cast<size_t>(column);
  if (text == LPSTR_TEXTCALLBACKW) {
    r.callback[c] = true;
    r.texts[c].clear();
  } else {
    r.callback[c] = false;
    r.texts[c] = text ? WString(text) : WString();
  }
}

// Selection lives only in the view's selection model, not in LvRow, so it moves with rows through
// the persistent index remap.
bool IsSelected(HWND h, int row) {
  QTreeView* v = View(h);
  LvModel* m = Model(h);
  if (!v || !m || !v->selectionModel()) return false;
  return v->selectionModel()->isRowSelected(row, QModelIndex());
}

// The Rows flag selects or clears the whole row from its first cell. Rows outside the model are
// ignored.
void SetSelected(HWND h, int row, bool selected) {
  QTreeView* v = View(h);
  LvModel* m = Model(h);
  if (!v || !m || !v->selectionModel()) return;
  if (row < 0 || row >= m->rowCount(QModelIndex())) return;
  QItemSelectionModel::SelectionFlags f =
      (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
      QItemSelectionModel::Rows;
  v->selectionModel()->select(m->index(row, 0), f);
}

// Only the selected and focused bits act. Focus is moved with NoUpdate, so the selection stays as
// it is; a clear of LVIS_FOCUSED changes nothing.
void SetState(HWND h, int row, UINT state, UINT mask) {
  QTreeView* v = View(h);
  LvModel* m = Model(h);
  if (!v || !m) return;
  if (mask & LVIS_SELECTED) SetSelected(h, row, (state & LVIS_SELECTED) != 0);
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED) && v->selectionModel()) {
    v->selectionModel()->setCurrentIndex(m->index(row, 0), QItemSelectionModel::NoUpdate);
  }
}

// Builds just the selected and focused bits from the selection model, then keeps only those the
// caller's mask asks for.
UINT GetState(HWND h, int row, UINT mask) {
  QTreeView* v = View(h);
  UINT s = 0;
  if (IsSelected(h, row)) s |= LVIS_SELECTED;
  if (v && v->selectionModel() && v->selectionModel()->currentIndex().row() == row) {
    s |= LVIS_FOCUSED;
  }
  return s & mask;
}

// Raises the guard so OnSelectionChanged stays silent while fn edits the rows; Qt emits
// selectionChanged when selected rows are removed or reset. The old value is restored, so nested
// calls keep the outer guard. d must be non-null, and Live is checked again because fn may end up
// destroying the list.
template <typename Fn>
void Guarded(HWND h, Fn fn) {
  ListViewData* d = Data(h);
  bool old = d->guard;
  d->guard = true;
  fn();
  if (Live(h) && Data(h)) Data(h)->guard = old;
}

// A selected row yields one index per column, so the sets collapse them to rows. A row that is
// both deselected and selected in one signal counts as unchanged and sends nothing.
void OnSelectionChanged(HWND h, const QItemSelection& selected, const QItemSelection& deselected) {
  ListViewData* d = Data(Live(h));
  if (!d || d->guard) return;
  std::set<int> on, off;
  for (const QModelIndex& i : selected.indexes()) on.insert(i.row());
  for (const QModelIndex& i : deselected.indexes()) off.insert(i.row());
  // Each notification checks the list again, because the parent may destroy it or shrink its rows
  // while handling an earlier one.
  auto send = [&](int row, UINT oldState, UINT newState) {
    ListViewData* dd = Data(Live(h));
    if (!dd || row < 0 || row >= static_cast<int>(dd->rows.size())) return;
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_ITEMCHANGED;
    nm.iItem = row;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.uChanged = LVIF_STATE;
    nm.lParam = dd->rows[static_cast<size_t>(row)].lParam;
    NotifyParent(h, &nm.hdr);
  };
  // Deselections go out before selections, so the parent sees the old row leave before the new one
  // arrives.
  for (int r : off) {
    if (!on.count(r)) send(r, LVIS_SELECTED, 0);
  }
  for (int r : on) {
    if (!off.count(r)) send(r, 0, LVIS_SELECTED);
  }
}

}  // namespace

// The order matters. NewWindow comes first because the model needs the handle. The model is
// parented to the view, so Qt deletes it with the view. The selection signal is connected only
// after setModel, because setModel installs a new selection model.
HWND CreateListViewControl(HWND dlg, const DialogItem& item, const QRect& rect) {
  HWND d = Live(dlg);
  if (!d || !d->widget) return nullptr;
  auto* view = new LvView(d->widget);
  HWND h = NewWindow(WndKind::ListView, view, d, item.id, item.style);
  h->listView = std::make_unique<ListViewData>();
  auto* model = new LvModel(h, view);
  h->listView->model = model;
  view->setModel(model);
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setAllColumnsShowFocus(true);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode((item.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                      : QAbstractItemView::ExtendedSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setIconSize(QSize(16, 16));
  view->header()->setStretchLastSection(false);
  // With LVS_NOSORTHEADER the header cannot be clicked, so no LVN_COLUMNCLICK is ever sent.
  view->header()->setSectionsClickable(!(item.style & LVS_NOSORTHEADER));
  view->header()->setSectionsMovable(false);
  // A header click becomes LVN_COLUMNCLICK with iItem -1 and the section as iSubItem. The parent
  // does the sorting, through LVM_SORTITEMS.
  QObject::connect(view->header(), &QHeaderView::sectionClicked, [h](int section) {
    if (!Live(h)) return;
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_COLUMNCLICK;
    nm.iItem = -1;
    nm.iSubItem = section;
    NotifyParent(h, &nm.hdr);
  });
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                   [h](const QItemSelection& s, const QItemSelection& ds) {
                     OnSelectionChanged(h, s, ds);
                   });
  view->setGeometry(rect);
  view->setFont(d->font);
  if (item.style & WS_DISABLED) view->setEnabled(false);
  if (item.style & WS_HIDDEN_ITEM) {
    view->hide();
  } else {
    view->show();
  }
  return h;
}

namespace {

// What every message of one list view works on.
struct ListContext {
  HWND h;
  ListViewData* d;
  LvModel* m;
  LvView* v;
  // Taken once when the message arrives. Code that calls the parent reads d->rows again afterwards
  // instead of trusting this count.
  int count;  // rows
};

// ---- columns ------------------------------------------------------------------------------------

LRESULT InsertColumn(const ListContext& c, WPARAM wParam, const LVCOLUMNW* col) {
  // An out-of-range index appends; with 2 columns, wParam 7 inserts at 2. The result is the index
  // used, or -1 for a null column.
  if (!col) return -1;
  ListViewData* d = c.d;
  int index = static_cast<int>(wParam);
  int n = static_cast<int>(d->columns.size());
  if (index < 0 || index > n) index = n;
  LvColumn column;
  if (col->mask & LVCF_TEXT) column.text = col->pszText ? WString(col->pszText) : WString();
  // Only the two alignment bits are kept.
  if (col->mask & LVCF_FMT) column.fmt = col->fmt & 3;
  if (col->mask & LVCF_WIDTH) column.width = col->cx;
  // Before the first column the model already reports one column, so inserting it sends only a
  // header refresh.
  bool first = d->columns.empty();
  if (!first) c.m->BeginInsertColumn(index);
  d->columns.insert(d->columns.begin() + index, column);
  for (LvRow& r : d->rows) {
    // Each row is padded to the old column count first, so the insert position lies within its
    // vectors. The new cell is empty and not a callback.
    EnsureColumns(r, static_cast<size_t>(n));
    r.texts.insert(r.texts.begin() + index, WString());
    r.callback.insert(r.callback.begin() + index, false);
  }
  if (!first) {
    c.m->EndInsertColumn();
  } else {
    c.m->HeaderChanged();
  }
  c.v->header()->resizeSection(index, column.width);
  return index;
}

// Deleting the only column leaves the model's count at 1, so only the header is refreshed. Rows
// whose vectors stop short of the index keep them as they are.
LRESULT DeleteColumn(const ListContext& c, int index) {
  ListViewData* d = c.d;
  if (index < 0 || index >= static_cast<int>(d->columns.size())) return FALSE;
  bool last = d->columns.size() == 1;
  if (!last) c.m->BeginRemoveColumn(index);
  d->columns.erase(d->columns.begin() + index);
  for (LvRow& r : d->rows) {
    if (static_cast<size_t>(index) < r.texts.size()) r.texts.erase(r.texts.begin() + index);
    if (static_cast<size_t>(index) < r.callback.size()) {
      r.callback.erase(r.callback.begin() + index);
    }
  }
  if (!last) {
    c.m->EndRemoveColumn();
  } else {
    c.m->HeaderChanged();
  }
  return TRUE;
}

// Gives nullopt for messages outside this group, so ListViewProc tries the next group.
std::optional<LRESULT> ColumnMessage(const ListContext& c, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case LVM_INSERTCOLUMNW:
      return InsertColumn(c, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_DELETECOLUMN:
      return DeleteColumn(c, static_cast<int>(wParam));
    case LVM_SETCOLUMNWIDTH: {
      int index = static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(c.d->columns.size())) return FALSE;
      c.d->columns[static_cast<size_t>(index)].width = static_cast<int>(lParam);
      c.v->header()->resizeSection(index, static_cast<int>(lParam));
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      int index = static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(c.d->columns.size())) return 0;
      // Reads the header's section size, which follows resizing by the user, not the stored width.
      return c.v->header()->sectionSize(index);
    }
    default:
      return std::nullopt;
  }
}

// ---- rows ---------------------------------------------------------------------------------------

LRESULT InsertRow(const ListContext& c, const LVITEMW* it) {
  // An out-of-range iItem appends. The row is sized to at least one column so the item text fits
  // at column 0. The insert runs under the guard, so Qt shifting the selection sends no
  // LVN_ITEMCHANGED. A requested state is applied after it, so that selection does notify.
  if (!it) return -1;
  int index = it->iItem;
  if (index < 0 || index > c.count) index = c.count;
  LvRow r;
  EnsureColumns(r, std::max<size_t>(1, c.d->columns.size()));
  if (it->mask & LVIF_PARAM) r.lParam = it->lParam;
  if (it->mask & LVIF_IMAGE) r.image = it->iImage;
  if (it->mask & LVIF_TEXT) SetRowText(r, 0, it->pszText);
  Guarded(c.h, [&] {
    c.m->BeginInsertRow(index);
    c.d->rows.insert(c.d->rows.begin() + index, std::move(r));
    c.m->EndInsertRow();
  });
  if (it->mask & LVIF_STATE) SetState(c.h, index, it->state, it->stateMask);
  return index;
}

// LVM_SETITEMW (the fields of the item's mask) and LVM_SETITEMTEXTW (the text of row wParam).
LRESULT SetRow(const ListContext& c, UINT msg, WPARAM wParam, const LVITEMW* it) {
  if (!it) return FALSE;
  // LVM_SETITEMTEXTW takes the row from wParam and uses only pszText and iSubItem from the item.
  int row = msg == LVM_SETITEMW ? it->iItem : static_cast<int>(wParam);
  if (row < 0 || row >= c.count) return FALSE;
  LvRow& r = c.d->rows[static_cast<size_t>(row)];
  UINT mask = msg == LVM_SETITEMW ? it->mask : LVIF_TEXT;
  if (mask & LVIF_TEXT) SetRowText(r, it->iSubItem, it->pszText);
  if (mask & LVIF_IMAGE) r.image = it->iImage;
  if (mask & LVIF_PARAM) r.lParam = it->lParam;
  // The row is repainted before its state is applied; selection changes repaint on their own.
  c.m->RowsChanged(row, row);
  if (mask & LVIF_STATE) SetState(c.h, row, it->state, it->stateMask);
  return TRUE;
}

// LVM_GETITEMW (TRUE) and LVM_GETITEMTEXTW (the units copied).
LRESULT GetRow(const ListContext& c, UINT msg, WPARAM wParam, LVITEMW* it) {
  if (!it) return FALSE;
  int row = msg == LVM_GETITEMW ? it->iItem : static_cast<int>(wParam);
  // A bad row gives FALSE for LVM_GETITEMW, or 0 units copied for LVM_GETITEMTEXTW.
  if (row < 0 || row >= c.count) return msg == LVM_GETITEMW ? FALSE : 0;
  const LvRow& r = c.d->rows[static_cast<size_t>(row)];
  UINT mask = msg == LVM_GETITEMW ? it->mask : LVIF_TEXT;
  int copied = 0;
  if (mask & LVIF_PARAM) it->lParam = r.lParam;
  if (mask & LVIF_IMAGE) it->iImage = r.image;
  // Only the state bits the caller set in stateMask are reported.
  if (mask & LVIF_STATE) it->state = GetState(c.h, row, it->stateMask);
  if (mask & LVIF_TEXT) {
    // Goes through RowText, so callback cells ask the parent. The copy count becomes the
    // LVM_GETITEMTEXTW result.
    copied = CopyText(RowText(c.h, row, it->iSubItem), it->pszText, it->cchTextMax);
  }
  return msg == LVM_GETITEMW ? TRUE : copied;
}

// The parent hears of the row first (and may destroy the list meanwhile).
LRESULT DeleteRow(const ListContext& c, int row) {
  if (row < 0 || row >= c.count) return FALSE;
  NMLISTVIEW nm{};
  nm.hdr.code = LVN_DELETEITEM;
  nm.iItem = row;
  nm.lParam = c.d->rows[static_cast<size_t>(row)].lParam;
  NotifyParent(c.h, &nm.hdr);
  // Checks again after the notification, against the current rows rather than the stale count, in
  // case the parent removed rows or the list.
  if (!Live(c.h) || row >= static_cast<int>(Data(c.h)->rows.size())) return FALSE;
  Guarded(c.h, [&] {
    c.m->BeginRemoveRow(row);
    c.d->rows.erase(c.d->rows.begin() + row);
    c.m->EndRemoveRow();
  });
  return TRUE;
}

// LVN_DELETEALLITEMS, then LVN_DELETEITEM for each row unless the parent declined them.
LRESULT DeleteAllRows(const ListContext& c) {
  ListViewData* d = c.d;
  NMLISTVIEW nm{};
  nm.hdr.code = LVN_DELETEALLITEMS;
  nm.iItem = -1;
  // A nonzero answer from the parent suppresses the per-row notifications.
  LRESULT noEach = NotifyParent(c.h, &nm.hdr);
  if (!Live(c.h)) return FALSE;
  if (!noEach) {
    // Reads the row count again on each pass rather than using the count taken at the start.
    for (int i = 0; i < static_cast<int>(d->rows.size()); ++i) {
      NMLISTVIEW one{};
      one.hdr.code = LVN_DELETEITEM;
      one.iItem = i;
      one.lParam = d->rows[static_cast<size_t>(i)].lParam;
      NotifyParent(c.h, &one.hdr);
      if (!Live(c.h)) return FALSE;
    }
  }
  // The reset runs under the guard, so clearing the selection with the rows sends no
  // LVN_ITEMCHANGED.
  Guarded(c.h, [&] {
    c.m->BeginReset();
    d->rows.clear();
    c.m->EndReset();
  });
  return TRUE;
}

// Row messages go first to the single-row helpers; any other message gives nullopt.
std::optional<LRESULT> RowMessage(const ListContext& c, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case LVM_GETITEMCOUNT:
      return c.count;
    case LVM_INSERTITEMW:
      return InsertRow(c, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW:
      return SetRow(c, msg, wParam, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW:
      return GetRow(c, msg, wParam, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_DELETEITEM:
      return DeleteRow(c, static_cast<int>(wParam));
    case LVM_DELETEALLITEMS:
      return DeleteAllRows(c);
    default:
      return std::nullopt;
  }
}

// ---- selection and states -----------------------------------------------------------------------

std::optional<LRESULT> StateMessage(const ListContext& c, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case LVM_GETNEXTITEM: {
      // The intptr_t cast keeps -1 negative. Start -1 searches from row 0, and start 3 from row 4.
      // With both flags a row must be selected and focused; with no flags the next row is
      // returned. Nothing found gives -1.
      int start = static_cast<int>(static_cast<intptr_t>(wParam));
      UINT flags = static_cast<UINT>(lParam);
      for (int i = start < 0 ? 0 : start + 1; i < c.count; ++i) {
        if ((flags & LVNI_SELECTED) && !IsSelected(c.h, i)) continue;
        if ((flags & LVNI_FOCUSED) && !(GetState(c.h, i, LVIS_FOCUSED))) continue;
        return i;
      }
      return -1;
    }
    case LVM_GETSELECTEDCOUNT: {
      // The selection model keeps ranges: counting what is selected costs the selection, not the
      // list (the count label asks after every file added to a list of thousands).
      QTreeView* v = View(c.h);
      if (!v || !c.m || !v->selectionModel()) return 0;
      return static_cast<LRESULT>(v->selectionModel()->selectedRows().size());
    }
    case LVM_SETITEMSTATE: {
      const auto* it = reinterpret_cast<const LVITEMW*>(lParam);
      if (!it) return FALSE;
      int row = static_cast<int>(static_cast<intptr_t>(wParam));
      // Row -1 applies the state to every row, e.g. state 0 with mask LVIS_SELECTED clears the
      // selection. Each row that changes notifies separately.
      if (row == -1) {
        for (int i = 0; i < c.count; ++i) SetState(c.h, i, it->state, it->stateMask);
        return TRUE;
      }
      if (row < 0 || row >= c.count) return FALSE;
      SetState(c.h, row, it->state, it->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      int row = static_cast<int>(wParam);
      if (row < 0 || row >= c.count) return 0;
      return GetState(c.h, row, static_cast<UINT>(lParam));
    }
    default:
      return std::nullopt;
  }
}

// ---- order and display --------------------------------------------------------------------------

LRESULT SortRows(const ListContext& c, PFNLVCOMPARE compare, LPARAM sortParam) {
  // A null comparison leaves the order unchanged and returns FALSE.
  if (!compare) return FALSE;
  const size_t count = static_cast<size_t>(c.count);
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::vector<LPARAM> params(count);
  // The comparison receives each row's lParam, not its index, so the lParams are gathered once
  // before sorting.
  for (size_t i = 0; i < count; ++i) params[i] = c.d->rows[i].lParam;
  // A merge sort stays within the list even if the comparison is not consistent.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return compare(params[static_cast<size_t>(a)], params[static_cast<size_t>(b)], sortParam) < 0;
  });
  // Reordering runs under the guard. The selection follows its rows through the persistent index
  // remap and sends no LVN_ITEMCHANGED.
  Guarded(c.h, [&] { c.m->Reorder(order); });
  return TRUE;
}

std::optional<LRESULT> DisplayMessage(const ListContext& c, UINT msg, WPARAM wParam,
                                      LPARAM lParam) {
  switch (msg) {
    case LVM_SETIMAGELIST: {
      // Returns the previous small list whatever wParam is, but stores only a list given for
      // LVSIL_SMALL.
      HIMAGELIST old = c.d->smallImages;
      if (static_cast<int>(wParam) == LVSIL_SMALL) {
        c.d->smallImages = reinterpret_cast<HIMAGELIST>(lParam);
        if (HIMAGELIST__* il = LiveImageList(c.d->smallImages)) {
          // The icon size follows the new list's dimensions; a null or dead list keeps the old
          // size.
          c.v->setIconSize(QSize(il->cx, il->cy));
        }
        // Repaints every row; with no rows, the range 0 to -1 is ignored.
        c.m->RowsChanged(0, c.count - 1);
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(c.d->smallImages);
    case LVM_SORTITEMS:
      return SortRows(c, reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam));
    case LVM_REDRAWITEMS: {
      // Clamps to the rows present; with 5 rows, wParam 3 and lParam 99 repaint rows 3 to 4.
      int first = std::max(0, static_cast<int>(wParam));
      int last = std::min(c.count - 1, static_cast<int>(lParam));
      c.m->RowsChanged(first, last);
      c.v->viewport()->update();
      return TRUE;
    }
    case LVM_UPDATE: {
      int row = static_cast<int>(wParam);
      if (row >= 0 && row < c.count) c.m->RowsChanged(row, row);
      return TRUE;
    }
    case LVM_ENSUREVISIBLE: {
      int row = static_cast<int>(wParam);
      if (row < 0 || row >= c.count) return FALSE;
      c.v->scrollTo(c.m->index(row, 0));
      return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = c.d->exStyle;
      // wParam 0 means every bit. With wParam 0 and lParam X the style becomes X; the previous
      // style is returned.
      DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      c.d->exStyle = (c.d->exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return old;
    }
    case WM_SETREDRAW:
      // While updates are off the view does not repaint, so callers can fill many rows and then
      // paint once.
      c.v->setUpdatesEnabled(wParam != 0);
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Each message group in turn: columns, rows, selection and states, order and display.
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A dead handle, or one without list data, model or widget, answers 0 to every message.
  HWND h = Live(hwnd);
  ListViewData* d = Data(h);
  LvModel* m = Model(h);
  if (!h || !d || !m || !h->widget) return 0;
  const ListContext c{h, d, m, View(h), static_cast<int>(d->rows.size())};
  if (auto r = ColumnMessage(c, msg, wParam, lParam)) return *r;
  if (auto r = RowMessage(c, msg, wParam, lParam)) return *r;
  if (auto r = StateMessage(c, msg, wParam, lParam)) return *r;
  if (auto r = DisplayMessage(c, msg, wParam, lParam)) return *r;
  // Messages that no group handles fall back to DefWindowProcW.
  return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

// Each wrapper below only packs its arguments into the message that ListViewProc unpacks, and
// returns its result.
LRESULT ListView_InsertColumn(HWND lv, int index, const LVCOLUMNW* column) {
  return SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(column));
}
int ListView_InsertItem(HWND lv, const LVITEMW* item) {
  return static_cast<int>(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
BOOL ListView_SetItem(HWND lv, const LVITEMW* item) {
  return static_cast<BOOL>(SendMessageW(lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
BOOL ListView_GetItem(HWND lv, LVITEMW* item) {
  return static_cast<BOOL>(SendMessageW(lv, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
BOOL ListView_DeleteItem(HWND lv, int index) {
  return static_cast<BOOL>(SendMessageW(lv, LVM_DELETEITEM, static_cast<WPARAM>(index), 0));
}
BOOL ListView_DeleteAllItems(HWND lv) {
  return static_cast<BOOL>(SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0));
}
int ListView_GetItemCount(HWND lv) { return static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0)); }
int ListView_GetNextItem(HWND lv, int start, UINT flags) {
  // start goes through intptr_t so that -1 keeps its sign in the WPARAM.
  return static_cast<int>(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(static_cast<intptr_t>(start)),
                                       static_cast<LPARAM>(flags)));
}
UINT ListView_GetSelectedCount(HWND lv) {
  return static_cast<UINT>(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0));
}
// The item lives on the stack only for this call. Index -1 applies the state to every row.
void ListView_SetItemState(HWND lv, int index, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state;
  it.stateMask = mask;
  SendMessageW(lv, LVM_SETITEMSTATE, static_cast<WPARAM>(static_cast<intptr_t>(index)),
               reinterpret_cast<LPARAM>(&it));
}
UINT ListView_GetItemState(HWND lv, int index, UINT mask) {
  return static_cast<UINT>(SendMessageW(lv, LVM_GETITEMSTATE, static_cast<WPARAM>(index),
                                        static_cast<LPARAM>(mask)));
}
BOOL ListView_SortItems(HWND lv, PFNLVCOMPARE compare, LPARAM sortParam) {
  // sortParam goes in wParam and compare in lParam, the order DisplayMessage unpacks.
  return static_cast<BOOL>(SendMessageW(lv, LVM_SORTITEMS, static_cast<WPARAM>(sortParam),
                                        reinterpret_cast<LPARAM>(compare)));
}
BOOL ListView_RedrawItems(HWND lv, int first, int last) {
  return static_cast<BOOL>(SendMessageW(lv, LVM_REDRAWITEMS, static_cast<WPARAM>(first),
                                        static_cast<LPARAM>(last)));
}
BOOL ListView_EnsureVisible(HWND lv, int index, BOOL partialOk) {
  return static_cast<BOOL>(SendMessageW(lv, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index),
                                        static_cast<LPARAM>(partialOk)));
}
HIMAGELIST ListView_SetImageList(HWND lv, HIMAGELIST list, int which) {
  return reinterpret_cast<HIMAGELIST>(SendMessageW(lv, LVM_SETIMAGELIST, static_cast<WPARAM>(which),
                                                   reinterpret_cast<LPARAM>(list)));
}
DWORD ListView_SetExtendedListViewStyle(HWND lv, DWORD style) {
  // wParam 0 makes the mask every bit, so style replaces the whole extended style.
  return static_cast<DWORD>(SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}
