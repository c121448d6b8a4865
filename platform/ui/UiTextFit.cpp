// The test interface's check that every control's text fits the room the control gives it.
//
// Each kind of control is measured the way the toolkit lays it out and paints it: the text's width
// (and, for wrapped texts, its height) from the metrics of the font the control is painted with,
// against the rectangle the style leaves for the text inside the control's frame, indicator,
// arrow, icon or margins.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTreeView>

#include <algorithm>
#include <climits>

#include "platform/ui/UiInternal.h"
#include "platform/ui/UiTest.h"

namespace plat::ui::test {

using namespace plat::ui::detail;

namespace {

// The toolkit fills its style options in protected members; these reach them through a member
// pointer named in a derived class, which the language allows.
struct ComboPeek : QComboBox {
  static void Init(const QComboBox* c, QStyleOptionComboBox* o) {
    (c->*(&ComboPeek::initStyleOption))(o);
  }
};
struct ButtonPeek : QPushButton {
  static void Init(const QPushButton* b, QStyleOptionButton* o) {
    (b->*(&ButtonPeek::initStyleOption))(o);
  }
};
struct CheckPeek : QCheckBox {
  static void Init(const QCheckBox* b, QStyleOptionButton* o) {
    (b->*(&CheckPeek::initStyleOption))(o);
  }
};
struct RadioPeek : QRadioButton {
  static void Init(const QRadioButton* b, QStyleOptionButton* o) {
    (b->*(&RadioPeek::initStyleOption))(o);
  }
};
struct GroupPeek : QGroupBox {
  static void Init(const QGroupBox* g, QStyleOptionGroupBox* o) {
    (g->*(&GroupPeek::initStyleOption))(o);
  }
};
struct HeaderPeek : QHeaderView {
  static void Init(const QHeaderView* h, QStyleOptionHeader* o, int section) {
    (h->*(&HeaderPeek::initStyleOptionForIndex))(o, section);
  }
};
struct TabPeek : QTabBar {
  static void Init(const QTabBar* t, QStyleOptionTab* o, int index) {
    (t->*(&TabPeek::initStyleOption))(o, index);
  }
};
struct ViewPeek : QAbstractItemView {
  static void Init(const QAbstractItemView* v, QStyleOptionViewItem* o) {
    (v->*(&ViewPeek::initViewItemOption))(o);
  }
};
struct DelegatePeek : QStyledItemDelegate {
  static void Init(const QStyledItemDelegate* d, QStyleOptionViewItem* o, const QModelIndex& i) {
    (d->*(&DelegatePeek::initStyleOption))(o, i);
  }
};

class Collector {
 public:
  Collector(int tolerance, std::vector<ClippedText>* out) : tolerance_(tolerance), out_(out) {}

  void Window(QWidget* top) {
    top->ensurePolished();
    title_ = top->windowTitle();
    Widget(top);
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (w->isWindow() || !w->isVisibleTo(top)) continue;
      Widget(w);
    }
  }

 private:
  void Widget(QWidget* w) {
    w->ensurePolished();
    if (HWND h = FromWidget(w); h && h->widget == w && h->kind == WndKind::Static) {
      Static(h, w);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      Group(g);
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton o;
      ButtonPeek::Init(b, &o);
      Button(b, o, QStyle::SE_PushButtonContents);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton o;
      CheckPeek::Init(c, &o);
      Button(c, o, QStyle::SE_CheckBoxContents);
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      QStyleOptionButton o;
      RadioPeek::Init(r, &o);
      Button(r, o, QStyle::SE_RadioButtonContents);
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
      Combo(cb);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      Label(l);
    } else if (auto* hv = qobject_cast<QHeaderView*>(w)) {
      Header(hv);
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
      Tabs(t);
    } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
      // The drop-down lists of combo boxes are measured with their boxes.
      if (!qobject_cast<QComboBox*>(v->parentWidget()) && !v->window()->inherits("QComboBoxPrivateContainer")) {
        Items(v);
      }
    }
  }

  void Add(QWidget* w, const QString& what, const QString& text, int needed, int available,
           bool vertical) {
    if (needed <= available + tolerance_) return;
    ClippedText c;
    c.window = FromQ(title_);
    QString name = what;
    if (HWND h = FromWidget(w); h && h->widget == w && h->id != 0) {
      name += QStringLiteral(" %1").arg(h->id);
      c.id = h->id;
    } else if (!w->objectName().isEmpty()) {
      name += QStringLiteral(" '%1'").arg(w->objectName());
    }
    c.control = FromQ(name);
    c.text = FromQ(text);
    c.needed = needed;
    c.available = available;
    c.vertical = vertical;
    out_->push_back(std::move(c));
  }

  // Statics wrap at word boundaries inside their rectangle, as they are painted.
  void Static(HWND h, QWidget* w) {
    if (h->style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS)) return;  // shortened on purpose
    QString text = ToQ(WindowText(h));
    if (text.isEmpty()) return;
    QString shown = (h->style & SS_NOPREFIX) ? text : StripMnemonics(text);
    QFontMetrics fm(w->font());
    QRect need = fm.boundingRect(QRect(0, 0, w->width(), INT_MAX / 4),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap |
                                     Qt::TextExpandTabs,
                                 shown);
    Add(w, QStringLiteral("static"), shown, need.width(), w->width(), false);
    Add(w, QStringLiteral("static"), shown, need.height(), w->height(), true);
  }

  void Group(QGroupBox* g) {
    if (g->title().isEmpty()) return;
    QStyleOptionGroupBox o;
    GroupPeek::Init(g, &o);
    QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g);
    QFontMetrics fm(g->font());
    int text = fm.size(Qt::TextShowMnemonic, g->title()).width();
    // The label starts where the style puts it and must end inside the box.
    Add(g, QStringLiteral("group box"), g->title(), label.left() + text, g->width(), false);
  }

  void Button(QAbstractButton* b, const QStyleOptionButton& o, QStyle::SubElement contents) {
    if (b->text().isEmpty()) return;
    QRect room = b->style()->subElementRect(contents, &o, b);
    // A check box or radio button no wider than its indicator shows no text by design (a static
    // beside it carries the words).
    if (contents != QStyle::SE_PushButtonContents && room.width() <= 0) return;
    int iconRoom = 0;
    if (!o.icon.isNull()) iconRoom = o.iconSize.width() + 4;
    QFontMetrics fm(b->font());
    QSize text = fm.size(Qt::TextShowMnemonic, b->text());
    const char* kind = contents == QStyle::SE_PushButtonContents ? "button"
                       : contents == QStyle::SE_CheckBoxContents ? "check box"
                                                                 : "radio button";
    Add(b, QLatin1String(kind), b->text(), text.width() + iconRoom, room.width(), false);
    Add(b, QLatin1String(kind), b->text(), text.height(), room.height(), true);
  }

  // Every item of a combo box, as the closed box shows it once chosen.
  void Combo(QComboBox* cb) {
    QStyleOptionComboBox o;
    ComboPeek::Init(cb, &o);
    QRect field =
        cb->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, cb);
    QFontMetrics fm(cb->font());
    for (int i = 0; i < cb->count(); ++i) {
      // Blanks at the end of an item take no visible room.
      QString text = cb->itemText(i);
      while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
      if (text.isEmpty()) continue;
      int room = field.width() - 2;  // the label's inner margin
      if (!cb->itemIcon(i).isNull()) room -= cb->iconSize().width() + 4;
      Add(cb, QStringLiteral("combo box item"), text, fm.horizontalAdvance(text), room, false);
    }
    if (cb->isEditable() && cb->count() == 0 && !cb->currentText().isEmpty()) {
      Add(cb, QStringLiteral("combo box"), cb->currentText(),
          fm.horizontalAdvance(cb->currentText()), field.width() - 2, false);
    }
  }

  void Label(QLabel* l) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return;
    if (l->wordWrap()) {
      Add(l, QStringLiteral("label"), l->text(), l->heightForWidth(l->width()), l->height(), true);
    } else {
      QSize need = l->minimumSizeHint();
      Add(l, QStringLiteral("label"), l->text(), need.width(), l->width(), false);
      Add(l, QStringLiteral("label"), l->text(), need.height(), l->height(), true);
    }
  }

  // Header sections, measured as the header shortens their labels.
  void Header(QHeaderView* hv) {
    if (hv->orientation() != Qt::Horizontal || !hv->model()) return;
    QStyle* st = hv->style();
    for (int i = 0; i < hv->count(); ++i) {
      if (hv->isSectionHidden(i) || hv->sectionSize(i) <= 0) continue;
      QString text = hv->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      QStyleOptionHeader o;
      HeaderPeek::Init(hv, &o, i);
      o.rect = QRect(0, 0, hv->sectionSize(i), hv->height());
      int margin = 2 * st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, hv);
      const auto arrowAlign =
          Qt::Alignment(st->styleHint(QStyle::SH_Header_ArrowAlignment, nullptr, hv));
      if (hv->isSortIndicatorShown() && hv->sortIndicatorSection() == i &&
          (arrowAlign & Qt::AlignVCenter)) {
        margin += st->pixelMetric(QStyle::PM_SmallIconSize, nullptr, hv);
      }
      QRect label = st->subElementRect(QStyle::SE_HeaderLabel, &o, hv);
      QFontMetrics fm(o.fontMetrics);
      Add(hv, QStringLiteral("list header"), text, fm.horizontalAdvance(text),
          label.width() - margin, false);
    }
  }

  void Tabs(QTabBar* t) {
    for (int i = 0; i < t->count(); ++i) {
      if (!t->isTabVisible(i) || t->tabText(i).isEmpty()) continue;
      QStyleOptionTab o;
      TabPeek::Init(t, &o, i);
      o.text = t->tabText(i);  // the full text, before any shortening
      QRect room = t->style()->subElementRect(QStyle::SE_TabBarTabText, &o, t);
      QFontMetrics fm(t->font());
      Add(t, QStringLiteral("tab"), o.text, fm.size(Qt::TextShowMnemonic, o.text).width(),
          room.width(), false);
    }
  }

  // The cells of the rows a list shows: the text must not be shortened with an ellipsis.
  void Items(QAbstractItemView* v) {
    QAbstractItemModel* m = v->model();
    if (!m) return;
    auto* tree = qobject_cast<QTreeView*>(v);
    auto* list = qobject_cast<QListView*>(v);
    if (!tree && !list) return;
    if (list && list->viewMode() == QListView::IconMode) return;  // icon labels wrap
    QStyle* st = v->style();
    const int textMargin = st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
    const QModelIndex root = v->rootIndex();
    const int rows = std::min(m->rowCount(root), 500);
    const int columns = tree ? m->columnCount(root) : 1;
    for (int r = 0; r < rows; ++r) {
      if (list && list->isRowHidden(r)) continue;
      for (int c = 0; c < columns; ++c) {
        if (tree && tree->isColumnHidden(c)) continue;
        if (list && c != list->modelColumn()) continue;
        QModelIndex idx = m->index(r, list ? list->modelColumn() : c, root);
        QRect cell = v->visualRect(idx);
        if (cell.isEmpty()) continue;
        if (list) {
          // A list's items are as wide as their text; the viewport (whose coordinates visualRect
          // gives) is what cuts them.
          cell.setRight(std::min(cell.right(), v->viewport()->width() - 1));
        }
        QStyleOptionViewItem o;
        ViewPeek::Init(v, &o);
        auto* delegate = qobject_cast<QStyledItemDelegate*>(v->itemDelegateForIndex(idx));
        if (!delegate) continue;
        DelegatePeek::Init(delegate, &o, idx);
        if (!(o.features & QStyleOptionViewItem::HasDisplay) || o.text.isEmpty()) continue;
        o.rect = cell;
        QRect textRect = st->subElementRect(QStyle::SE_ItemViewItemText, &o, v);
        // A cell that starts inside the list but runs past its edge is cut there too.
        if (textRect.left() >= v->viewport()->width()) continue;
        textRect.setRight(std::min(textRect.right(), v->viewport()->width() - 1 + textMargin));
        QString shown = o.text;
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        Add(v, QStringLiteral("list cell (column %1)").arg(c), o.text,
            o.fontMetrics.horizontalAdvance(shown), textRect.width() - 2 * textMargin, false);
      }
    }
  }

  int tolerance_;
  std::vector<ClippedText>* out_;
  QString title_;
};

}  // namespace

std::vector<ClippedText> FindClippedText(HWND window, int tolerance) {
  std::vector<ClippedText> out;
  Collector collect(tolerance, &out);
  if (window) {
    HWND h = Live(window);
    if (!h || !h->widget) return out;
    collect.Window(h->widget->window());
  } else {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && !w->inherits("QComboBoxPrivateContainer") &&
          !(w->windowFlags() & Qt::Popup) && w->windowType() != Qt::ToolTip) {
        collect.Window(w);
      }
    }
  }
  return out;
}

WString DescribeClippedText(const ClippedText& c) {
  QString s = QStringLiteral("%1: %2 \"%3\" needs %4 px %5, has %6")
                  .arg(ToQ(c.window), ToQ(c.control), ToQ(c.text))
                  .arg(c.needed)
                  .arg(QLatin1String(c.vertical ? "high" : "wide"))
                  .arg(c.available);
  return FromQ(s);
}

}  // namespace plat::ui::test
