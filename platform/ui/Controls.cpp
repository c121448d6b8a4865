// The controls of the dialog templates (except the list view) and their messages.
#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextBlock>

#include <algorithm>

#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {
namespace {

// The offset of the top-left corner of w's window, seen from w itself. A widget placed at (10, 20)
// in its window gives (-10, -20). Passed as a brush origin, it makes a brush painted in the
// control line up with the same brush painted in the dialog.
QPoint WindowOrigin(QWidget* w) { return -w->mapTo(w->window(), QPoint(0, 0)); }

// Static text, icon and picture. The text colour and background come from the dialog's answer
// to WM_CTLCOLORSTATIC, asked each time the control is painted.
class StaticWidget : public QWidget {
 public:
  explicit StaticWidget(QWidget* parent) : QWidget(parent) {}
  // The raw template text, with its '&' markers kept. They are stripped only at paint time, unless
  // the control has SS_NOPREFIX.
  QString text;
  // Filled by CreateControl for bitmap controls. It is drawn at its own size from the top-left
  // corner and is never scaled.
  QImage picture;

 protected:
  // Paints in this order: the dialog's background brush, then an icon, a bitmap or text depending
  // on the handle's kind.
  void paintEvent(QPaintEvent*) override {
    HWND h = FromWidget(this);
    if (!h) return;
    QPainter p(this);
    CtlColorAnswer a = AskCtlColor(h->parent, WM_CTLCOLORSTATIC, h, &p);
    // AskCtlColor runs the dialog's code, so the handle is looked up again through Live before any
    // of its fields are read.
    if (!Live(h)) return;
    if (a.brush) PaintBrush(p, rect(), a.brush, WindowOrigin(this));
    if (h->kind == WndKind::Icon) {
      if (HICON__* ic = LiveIcon(h->icon)) {
        // The icon is drawn square at the top-left, at most 32 pixels wide and never larger than
        // the control. A 48x20 control gives a side of 20.
        int side = std::min({width(), height(), 32});
        if (side < 16) side = std::min(width(), height());
        ic->icon.paint(&p, QRect(0, 0, side, side));
      }
      return;
    }
    if (h->kind == WndKind::Bitmap) {
      if (!picture.isNull()) p.drawImage(QPoint(0, 0), picture);
      return;
    }
    // The dialog's text colour is used only when its answer set one. A disabled control always
    // takes the palette's disabled colour instead.
    QColor colour = a.textSet ? ToQColor(a.text) : palette().color(QPalette::WindowText);
    if (!isEnabled()) colour = palette().color(QPalette::Disabled, QPalette::WindowText);
    p.setPen(colour);
    p.setFont(font());
    QString shown = (h->style & SS_NOPREFIX) ? text : StripMnemonics(text);
    int align = Qt::AlignTop;
    // The low two style bits choose the horizontal alignment. Any value other than SS_CENTER or
    // SS_RIGHT falls back to left alignment.
    if ((h->style & 0x3) == SS_CENTER) {
      align |= Qt::AlignHCenter;
    } else if ((h->style & 0x3) == SS_RIGHT) {
      align |= Qt::AlignRight;
    } else {
      align |= Qt::AlignLeft;
    }
    // SS_CENTERIMAGE swaps top alignment for vertical centring and keeps the horizontal choice.
    if (h->style & SS_CENTERIMAGE) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
    // With an ellipsis style the text is one elided line as wide as the control. SS_PATHELLIPSIS
    // cuts the middle and takes precedence when both styles are set. Without one, the text wraps
    // at words and expands tabs.
    if (h->style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS)) {
      Qt::TextElideMode mode = (h->style & SS_PATHELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight;
      p.drawText(rect(), align, fontMetrics().elidedText(shown, mode, width()));
    } else {
      p.drawText(rect(), align | Qt::TextWordWrap | Qt::TextExpandTabs, shown);
    }
  }
  // Only SS_NOTIFY statics report STN_CLICKED, on a left-button release. Statics without it are
  // made transparent to the mouse at creation, so their clicks go to whatever lies below.
  void mouseReleaseEvent(QMouseEvent* e) override {
    HWND h = FromWidget(this);
    if (h && (h->style & SS_NOTIFY) && e->button() == Qt::LeftButton) {
      NotifyCommand(h, STN_CLICKED);
    }
  }
};

// A button that the dialog paints itself through WM_DRAWITEM.
// A multi-line edit in a dialog: Tab and Shift+Tab move the focus on as in every other control,
// Ctrl+Tab types a tab character.
class MultiLineEdit : public QPlainTextEdit {
 public:
  MultiLineEdit(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
    setTabChangesFocus(true);
  }

 protected:
  // Ctrl+Tab without Alt or Shift inserts a tab. The event is accepted even when the edit is
  // read-only, so that key combination never reaches the base class's focus handling.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Tab && (e->modifiers() & Qt::ControlModifier) &&
        !(e->modifiers() & (Qt::AltModifier | Qt::ShiftModifier))) {
      if (!isReadOnly()) insertPlainText(QStringLiteral("\t"));
      e->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }
};

// Paints nothing itself: each paint builds a DRAWITEMSTRUCT and has the dialog draw the whole
// button through WM_DRAWITEM.
class OwnerDrawButton : public QAbstractButton {
 public:
  explicit OwnerDrawButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    HWND h = FromWidget(this);
    if (!h) return;
    QPainter p(this);
    // The device context wraps this paint event's painter and lives on the stack. It is valid only
    // until SendMessageW returns.
    HDC__ dc;
    dc.painter = &p;
    dc.brushOrigin = WindowOrigin(this);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(h->id);
    dis.itemAction = ODA_DRAWENTIRE;
    // The pressed, disabled and focused states map to ODS_SELECTED, ODS_DISABLED and ODS_FOCUS. A
    // button that is none of these sends 0.
    dis.itemState = (isDown() ? ODS_SELECTED : 0) | (isEnabled() ? 0 : ODS_DISABLED) |
                    (hasFocus() ? ODS_FOCUS : 0);
    dis.hwndItem = h;
    dis.hDC = &dc;
    dis.rcItem = RECT{0, 0, width(), height()};
    // When the dialog is gone, the button stays unpainted.
    if (HWND dlg = Live(h->parent)) {
      SendMessageW(dlg, WM_DRAWITEM, static_cast<WPARAM>(h->id), reinterpret_cast<LPARAM>(&dis));
    }
  }
  // The content is drawn by the dialog, so the hint is a fixed nominal size. CreateControl sets
  // the template geometry anyway.
  QSize sizeHint() const override { return QSize(40, 20); }
};

// Items of an owner-drawn combo painted by the dialog through WM_DRAWITEM.
void DrawComboItem(HWND combo, QPainter* p, const QRect& r, int index, UINT state) {
  // Shared by the drop-down rows and the closed combo's edit field. It fills a DRAWITEMSTRUCT and
  // sends it to the combo's dialog.
  HWND h = Live(combo);
  if (!h) return;
  auto* cb = static_cast<QComboBox*>(h->widget.data());
  HDC__ dc;
  dc.painter = p;
  DRAWITEMSTRUCT dis{};
  dis.CtlType = ODT_COMBOBOX;
  dis.CtlID = static_cast<UINT>(h->id);
  // Index -1, meaning no current item, is sent as itemID UINT(-1).
  dis.itemID = index < 0 ? static_cast<UINT>(-1) : static_cast<UINT>(index);
  dis.itemAction = ODA_DRAWENTIRE;
  dis.itemState = state;
  dis.hwndItem = h;
  dis.hDC = &dc;
  // RECT right and bottom are exclusive, so they come from left + width. QRect(0, 0, 100, 20)
  // becomes {0, 0, 100, 20}, whereas QRect::right() would give 99.
  dis.rcItem = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  if (cb && index >= 0 && index < cb->count()) {
    // itemData is the UserRole value: 0 as InsertComboItem stores it, or whatever CB_SETITEMDATA
    // last set.
    dis.itemData = static_cast<ULONG_PTR>(cb->itemData(index, Qt::UserRole).toLongLong());
  }
  // Saving and restoring the painter keeps the dialog's pen, brush and font changes out of the
  // next row and the combo frame.
  p->save();
  if (HWND dlg = Live(h->parent)) {
    SendMessageW(dlg, WM_DRAWITEM, static_cast<WPARAM>(h->id), reinterpret_cast<LPARAM>(&dis));
  }
  p->restore();
}

// Paints each row of an owner-drawn combo's popup through DrawComboItem.
class OwnerDrawDelegate : public QAbstractItemDelegate {
 public:
  OwnerDrawDelegate(HWND combo, QObject* parent) : QAbstractItemDelegate(parent), combo_(combo) {}
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    // Only the selected and focus states are passed on as ODS_SELECTED and ODS_FOCUS.
    UINT state = (opt.state & QStyle::State_Selected) ? ODS_SELECTED : 0;
    if (opt.state & QStyle::State_HasFocus) state |= ODS_FOCUS;
    DrawComboItem(combo_, p, opt.rect, idx.row(), state);
  }
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex&) const override {
    // Row height is the font height plus 6. CB_SETITEMHEIGHT is ignored, so this is the only
    // height the rows get. The width of 100 is nominal.
    return QSize(100, opt.fontMetrics.height() + 6);
  }

 private:
  // The combo's handle. DrawComboItem checks it through Live on every paint.
  HWND combo_;
};

class ComboWidget : public QComboBox {
 public:
  explicit ComboWidget(QWidget* parent) : QComboBox(parent) {}
  // Set by CreateControl when the template has CBS_OWNERDRAWFIXED.
  bool ownerDraw = false;

 protected:
  // The style draws the frame and arrow with the current text and icon cleared. The dialog then
  // draws the current item into the edit-field rectangle.
  void paintEvent(QPaintEvent* e) override {
    if (!ownerDraw) return QComboBox::paintEvent(e);
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                          QStyle::SC_ComboBoxEditField, this);
    // ODS_COMBOBOXEDIT marks the closed field. Focus adds both ODS_FOCUS and ODS_SELECTED.
    UINT state = ODS_COMBOBOXEDIT | (hasFocus() ? (ODS_FOCUS | ODS_SELECTED) : 0);
    if (!isEnabled()) state |= ODS_DISABLED;
    DrawComboItem(FromWidget(this), &painter, field, currentIndex(), state);
  }
};

// Check boxes and radio buttons start their text where the designs' system does: a few pixels
// after the indicator (the toolkit leaves 6), so that texts drawn to fit a template's width keep
// the room it gives them.
class DialogButtonStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing) return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// One style instance is shared by every check box and radio button. It is created on first use and
// parented to the application so it is deleted with it. The QPointer then reads null, and a later
// call builds a new style.
QStyle* ButtonStyle() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new DialogButtonStyle();
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

// A radio's group is the run of sibling children bounded by WS_GROUP. The search walks back to the
// nearest child with WS_GROUP, that child included, or to the first child. It walks forward to the
// next child with WS_GROUP, which is excluded. With children A(WS_GROUP) B C D(WS_GROUP) and C
// clicked, A, B and C are scanned, and D starts another group.
void UncheckRadioGroup(HWND radio) {
  HWND dlg = Live(radio->parent);
  if (!dlg) return;
  auto& kids = dlg->children;
  auto pos = std::find(kids.begin(), kids.end(), radio);
  // A radio not found among its dialog's children unchecks nothing.
  if (pos == kids.end()) return;
  auto first = pos;
  while (first != kids.begin() && !((*first)->style & WS_GROUP)) --first;
  auto last = pos + 1;
  while (last != kids.end() && !((*last)->style & WS_GROUP)) ++last;
  for (auto it = first; it != last; ++it) {
    HWND c = *it;
    // Only other live radios that have a widget are unchecked. Other kinds of control inside the
    // run are skipped.
    if (c != radio && Live(c) && c->kind == WndKind::Radio && c->widget) {
      static_cast<QAbstractButton*>(c->widget.data())->setChecked(false);
    }
  }
}

// The bar needs a maximum above its minimum. When progMax is not above progMin, it gets progMin +
// 1, so 5..5 becomes 5..6. progMin and progMax themselves are left as stored, so PBM_GETRANGE
// still answers them.
void ApplyProgressRange(HWND h) {
  auto* bar = static_cast<QProgressBar*>(h->widget.data());
  int lo = h->progMin;
  int hi = h->progMax > h->progMin ? h->progMax : h->progMin + 1;
  bar->setRange(lo, hi);
}

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The trackbar's next WM_HSCROLL code, set by the slider's action.
UINT SliderCode(int action) {
  // Every other action, including slider moves and no action, yields TB_THUMBTRACK. The
  // valueChanged handler turns that into TB_THUMBPOSITION when the thumb is not being dragged.
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      return TB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub:
      return TB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd:
      return TB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub:
      return TB_PAGEUP;
    case QAbstractSlider::SliderToMinimum:
      return TB_TOP;
    case QAbstractSlider::SliderToMaximum:
      return TB_BOTTOM;
    default:
      return TB_THUMBTRACK;
  }
}

void SendScroll(HWND track, UINT code, int pos) {
  HWND h = Live(track);
  // notifyGuard is raised while a message changes the slider, so message-driven changes send no
  // WM_HSCROLL.
  if (!h || h->notifyGuard) return;
  HWND dlg = Live(h->parent);
  if (!dlg) return;
  // Only the thumb codes carry the position in the high word. TB_THUMBTRACK at 42 sends
  // MAKEWPARAM(TB_THUMBTRACK, 42); every other code sends 0 there.
  WPARAM w = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION)
                 ? MAKEWPARAM(code, static_cast<uint32_t>(pos))
                 : MAKEWPARAM(code, 0);
  // lParam carries the trackbar's own handle so the dialog can tell which control scrolled.
  SendMessageW(dlg, WM_HSCROLL, w, reinterpret_cast<LPARAM>(h));
}

}  // namespace

// Returns nullptr when the dialog is gone or has no widget. Each case builds the widget, registers
// it with NewWindow and connects its notifications. The shared tail then applies geometry, font,
// visibility and focus. List views are built elsewhere and return before that tail.
HWND CreateControl(HWND dlg, const DialogItem& item) {
  HWND d = Live(dlg);
  if (!d || !d->widget) return nullptr;
  QWidget* parent = d->widget;
  // The template's dialog units are converted with this dialog's own font metrics.
  QRect rect = DialogUnitsToPixels(d, item.x, item.y, item.cx, item.cy);
  QString text = ToQ(item.text);
  HWND h = nullptr;
  switch (item.kind) {
    case CtlKind::Static:
    case CtlKind::Icon:
    case CtlKind::Bitmap: {
      auto* w = new StaticWidget(parent);
      w->text = text;
      WndKind k = item.kind == CtlKind::Static ? WndKind::Static
                  : item.kind == CtlKind::Icon ? WndKind::Icon
                                               : WndKind::Bitmap;
      h = NewWindow(k, w, d, item.id, item.style);
      // Statics without SS_NOTIFY let mouse events pass through, which pairs with the check in
      // StaticWidget::mouseReleaseEvent.
      if (!(item.style & SS_NOTIFY)) w->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Icons are loaded by resource id at 32x32 as shared images, and only when the template
      // names a resource.
      if (k == WndKind::Icon && item.resource) {
        h->icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(item.resource),
                                                IMAGE_ICON, 32, 32, LR_SHARED));
      }
      // Each pixel's index is looked up in the resource's palette. Only the colour's low 24 bits
      // are kept and alpha is forced opaque for Format_RGB32. A resource that fails to load leaves
      // the picture null, and nothing is drawn.
      if (k == WndKind::Bitmap && item.resource) {
        PaletteBitmap pb;
        if (GetBitmapResource(item.resource, &pb)) {
          QImage img(pb.width, pb.height, QImage::Format_RGB32);
          for (int y = 0; y < pb.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = 0; x < pb.width; ++x) {
              // The index is computed in size_t so that y * width does not overflow int on large
              // bitmaps.
              row[x] = 0xFF000000u | (pb.palette[pb.indices[static_cast<size_t>(y) * pb.width + x]] &
                                      0xFFFFFFu);
            }
          }
          w->picture = img;
        }
      }
      break;
    }
    case CtlKind::GroupBox: {
      auto* w = new QGroupBox(text, parent);
      // The group box ignores the mouse and is lowered below the other controls later, so clicks
      // reach the controls drawn inside its frame.
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      h = NewWindow(WndKind::GroupBox, w, d, item.id, item.style);
      break;
    }
    case CtlKind::PushButton:
    case CtlKind::DefPushButton: {
      auto* w = new QPushButton(text, parent);
      // Auto-default is off, so focus never makes a push button the default. Only the template's
      // DefPushButton is, and its id is kept in defaultButtonId.
      w->setAutoDefault(false);
      w->setDefault(item.kind == CtlKind::DefPushButton);
      h = NewWindow(WndKind::Button, w, d, item.id, item.style);
      if (item.kind == CtlKind::DefPushButton) d->defaultButtonId = item.id;
      // Each handler captures the handle and passes it to NotifyCommand when the user clicks.
      QObject::connect(w, &QAbstractButton::clicked, [h] { NotifyCommand(h, BN_CLICKED); });
      break;
    }
    case CtlKind::CheckBox: {
      auto* w = new QCheckBox(text, parent);
      w->setStyle(ButtonStyle());
      h = NewWindow(WndKind::CheckBox, w, d, item.id, item.style);
      QObject::connect(w, &QAbstractButton::clicked, [h] { NotifyCommand(h, BN_CLICKED); });
      break;
    }
    case CtlKind::RadioButton: {
      auto* w = new QRadioButton(text, parent);
      w->setStyle(ButtonStyle());
      // Auto-exclusivity is off because all of a dialog's radios share one parent widget.
      // Exclusivity follows the template's WS_GROUP runs through UncheckRadioGroup instead.
      w->setAutoExclusive(false);
      h = NewWindow(WndKind::Radio, w, d, item.id, item.style);
      // With auto-exclusivity off, a click on a checked radio toggles it off before clicked fires.
      // The handler checks it again, clears the rest of its group, then sends BN_CLICKED.
      QObject::connect(w, &QAbstractButton::clicked, [h] {
        HWND r = Live(h);
        if (!r) return;
        static_cast<QAbstractButton*>(r->widget.data())->setChecked(true);
        UncheckRadioGroup(r);
        NotifyCommand(r, BN_CLICKED);
      });
      break;
    }
    case CtlKind::Edit: {
      auto* w = new QLineEdit(text, parent);
      h = NewWindow(WndKind::Edit, w, d, item.id, item.style);
      if (item.style & ES_READONLY) w->setReadOnly(true);
      if (item.style & ES_PASSWORD) w->setEchoMode(QLineEdit::Password);
      if (item.style & ES_NUMBER) {
        // ES_NUMBER accepts only ASCII digits, and the empty text.
        w->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), w));
      }
      // If both ES_CENTER and ES_RIGHT are set, right alignment wins because it is applied last.
      if (item.style & ES_CENTER) w->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      if (item.style & ES_RIGHT) w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // textChanged also fires for changes made from code, including WM_SETTEXT, so those send
      // EN_CHANGE too.
      QObject::connect(w, &QLineEdit::textChanged, [h] { NotifyCommand(h, EN_CHANGE); });
      break;
    }
    case CtlKind::EditMulti: {
      auto* w = new MultiLineEdit(text, parent);
      h = NewWindow(WndKind::EditMulti, w, d, item.id, item.style);
      if (item.style & ES_READONLY) w->setReadOnly(true);
      // ES_AUTOHSCROLL turns line wrapping off; without it, lines wrap at the widget's width.
      w->setLineWrapMode((item.style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap
                                                        : QPlainTextEdit::WidgetWidth);
      // The default tab stop is 32 dialog units, at baseX / 4 pixels per unit. A baseX of 8 gives
      // 64 pixels.
      w->setTabStopDistance(32.0 * d->baseX / 4.0);
      QObject::connect(w, &QPlainTextEdit::textChanged, [h] { NotifyCommand(h, EN_CHANGE); });
      break;
    }
    case CtlKind::ComboList:
    case CtlKind::ComboEdit: {
      auto* w = new ComboWidget(parent);
      bool editable = item.kind == CtlKind::ComboEdit;
      w->setEditable(editable);
      // NoInsert stops Enter in the edit field from adding the typed text as a new item.
      w->setInsertPolicy(QComboBox::NoInsert);
      w->setMaxVisibleItems(12);
      h = NewWindow(WndKind::Combo, w, d, item.id, item.style);
      if (item.style & CBS_OWNERDRAWFIXED) {
        w->ownerDraw = true;
        // The delegate is parented to the combo and deleted with it.
        w->setItemDelegate(new OwnerDrawDelegate(h, w));
      }
      if (editable) {
        // The edit field starts with the template text only when the template gives one.
        if (item.text) w->setEditText(text);
        // textEdited fires only for the user's typing, so setEditText calls from code send no
        // CBN_EDITCHANGE.
        QObject::connect(w->lineEdit(), &QLineEdit::textEdited,
                         [h] { NotifyCommand(h, CBN_EDITCHANGE); });
      }
      // activated fires only for the user's choice, so CB_SETCURSEL and CB_SELECTSTRING send no
      // CBN_SELCHANGE.
      QObject::connect(w, QOverload<int>::of(&QComboBox::activated),
                       [h] { NotifyCommand(h, CBN_SELCHANGE); });
      // A combo's drop-down list is as tall as its template rectangle says; the control itself
      // is one line high.
      rect.setHeight(w->sizeHint().height());
      break;
    }
    case CtlKind::Trackbar: {
      auto* w = new QSlider(Qt::Horizontal, parent);
      // A new trackbar spans 0 to 100 until TBM_SETRANGE or its min and max messages change it.
      w->setRange(0, 100);
      w->setTickPosition((item.style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
      h = NewWindow(WndKind::Trackbar, w, d, item.id, item.style);
      // The last action's code is shared by the two handlers below through a shared_ptr, so it
      // lives as long as either connection.
      auto code = std::make_shared<UINT>(TB_THUMBTRACK);
      QObject::connect(w, &QAbstractSlider::actionTriggered,
                       [code](int action) { *code = SliderCode(action); });
      // While the thumb is dragged, each value sends TB_THUMBTRACK. Otherwise the recorded code
      // goes out, with TB_THUMBTRACK turned into TB_THUMBPOSITION, followed by TB_ENDTRACK.
      // PageUp, for example, sends TB_PAGEUP then TB_ENDTRACK. The code is reset after every
      // change, including guarded ones.
      QObject::connect(w, &QAbstractSlider::valueChanged, [h, code, w](int value) {
        if (w->isSliderDown()) {
          SendScroll(h, TB_THUMBTRACK, value);
        } else {
          UINT c = *code == TB_THUMBTRACK ? TB_THUMBPOSITION : *code;
          SendScroll(h, c, value);
          SendScroll(h, TB_ENDTRACK, value);
        }
        *code = TB_THUMBTRACK;
      });
      // Letting go of the thumb reports the final value as TB_THUMBPOSITION, then TB_ENDTRACK.
      QObject::connect(w, &QAbstractSlider::sliderReleased, [h, w] {
        SendScroll(h, TB_THUMBPOSITION, w->value());
        SendScroll(h, TB_ENDTRACK, w->value());
      });
      break;
    }
    case CtlKind::Progress: {
      auto* w = new QProgressBar(parent);
      w->setTextVisible(false);
      h = NewWindow(WndKind::Progress, w, d, item.id, item.style);
      // The bar takes whatever range the new handle holds and starts at 0, clamped into that range
      // by the bar itself.
      ApplyProgressRange(h);
      w->setValue(0);
      break;
    }
    case CtlKind::ListView:
      // The list view is positioned and set up by its own builder, so the common steps below are
      // skipped.
      return CreateListViewControl(d, item, rect);
    case CtlKind::OwnerDrawButton: {
      auto* w = new OwnerDrawButton(parent);
      w->setText(text);
      h = NewWindow(WndKind::OwnerDraw, w, d, item.id, item.style);
      QObject::connect(w, &QAbstractButton::clicked, [h] { NotifyCommand(h, BN_CLICKED); });
      break;
    }
  }
  // Reached with no handle only when the template kind matches no case.
  if (!h) return nullptr;
  QWidget* w = h->widget;
  w->setGeometry(rect);
  // Every control takes the dialog's font. WM_SETFONT is not answered later.
  w->setFont(d->font);
  if (item.style & WS_DISABLED) w->setEnabled(false);
  if (item.style & WS_HIDDEN_ITEM) {
    w->hide();
  } else {
    w->show();
  }
  // Lowering the group box keeps it under the controls that lie inside its frame.
  if (item.kind == CtlKind::GroupBox) w->lower();
  // Statics, group boxes, icons and bitmaps never take focus, so Tab passes over them.
  if (item.kind == CtlKind::Static || item.kind == CtlKind::GroupBox ||
      item.kind == CtlKind::Icon || item.kind == CtlKind::Bitmap) {
    w->setFocusPolicy(Qt::NoFocus);
  }
  return h;
}

namespace {

// ---- text (WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH) --------------------------------------------

LRESULT SetControlText(HWND h, QWidget* w, const QString& t) {
  switch (h->kind) {
    case WndKind::Static:
      static_cast<StaticWidget*>(w)->text = t;
      w->update();
      return TRUE;
    case WndKind::GroupBox:
      static_cast<QGroupBox*>(w)->setTitle(t);
      return TRUE;
    case WndKind::Button:
    case WndKind::CheckBox:
    case WndKind::Radio:
    case WndKind::OwnerDraw:
      static_cast<QAbstractButton*>(w)->setText(t);
      return TRUE;
    case WndKind::Edit:
      static_cast<QLineEdit*>(w)->setText(t);
      return TRUE;
    case WndKind::EditMulti:
      // Line breaks are CR LF in the program's texts; the edit keeps one per line.
      static_cast<QPlainTextEdit*>(w)->setPlainText(QString(t).replace(QStringLiteral("\r\n"),
                                                                       QStringLiteral("\n")));
      return TRUE;
    case WndKind::Combo: {
      auto* cb = static_cast<QComboBox*>(w);
      if (cb->isEditable()) {
        cb->setEditText(t);
        return TRUE;
      }
      int i = cb->findText(t, Qt::MatchFixedString);
      if (i < 0) return CB_ERR;
      cb->setCurrentIndex(i);
      return TRUE;
    }
    default:
      // Other kinds go to DefWindowProcW with a temporary wide string that lives only for the
      // call.
      return DefWindowProcW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(FromQ(t).c_str()));
  }
}

// The reverse of SetControlText. A multi-line edit gives its lines back joined with CR LF, so
// "a\nb" becomes "a\r\nb", of length 4. A combo gives its edit text, or the current item's text.
QString ControlText(HWND h, QWidget* w) {
  switch (h->kind) {
    case WndKind::Static:
      return static_cast<StaticWidget*>(w)->text;
    case WndKind::GroupBox:
      return static_cast<QGroupBox*>(w)->title();
    case WndKind::Button:
    case WndKind::CheckBox:
    case WndKind::Radio:
    case WndKind::OwnerDraw:
      return static_cast<QAbstractButton*>(w)->text();
    case WndKind::Edit:
      return static_cast<QLineEdit*>(w)->text();
    case WndKind::EditMulti:
      return static_cast<QPlainTextEdit*>(w)->toPlainText().replace(QLatin1Char('\n'),
                                                                    QStringLiteral("\r\n"));
    case WndKind::Combo:
      return static_cast<QComboBox*>(w)->currentText();
    default:
      // Kinds without a text of their own answer the widget's window title.
      return w->windowTitle();
  }
}

// ---- buttons, check boxes and radio buttons (BM_*) ----------------------------------------------

LRESULT ButtonProc(HWND h, QAbstractButton* b, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case BM_GETCHECK:
      // A check box reports BST_INDETERMINATE for its partly checked state. Other buttons report
      // only checked or unchecked.
      if (h->kind == WndKind::CheckBox) {
        Qt::CheckState s = static_cast<QCheckBox*>(b)->checkState();
        return s == Qt::Checked ? BST_CHECKED
                                : (s == Qt::PartiallyChecked ? BST_INDETERMINATE : 0);
      }
      return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      if (h->kind == WndKind::CheckBox) {
        auto* cb = static_cast<QCheckBox*>(b);
        // BST_INDETERMINATE turns tristate on and leaves it on, so later user clicks cycle through
        // the partly checked state too.
        if (wParam == BST_INDETERMINATE) {
          cb->setTristate(true);
          cb->setCheckState(Qt::PartiallyChecked);
        } else {
          cb->setCheckState(wParam == BST_CHECKED ? Qt::Checked : Qt::Unchecked);
        }
      } else if (h->kind == WndKind::Radio) {
        b->setChecked(wParam == BST_CHECKED);
      }
      return 0;
    case BM_GETSTATE:
      return (b->isChecked() ? BST_CHECKED : 0) | (b->isDown() ? BST_PUSHED : 0);
    case BM_SETSTATE:
      // Holds the button drawn as pressed, or releases it, without clicking it.
      b->setDown(wParam != 0);
      return 0;
    case BM_CLICK:
      // A disabled button ignores BM_CLICK. click() emits clicked, so an enabled one sends
      // BN_CLICKED through the connections made in CreateControl.
      if (b->isEnabled()) b->click();
      return 0;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// ---- icons (STM_*) ------------------------------------------------------------------------------

LRESULT IconProc(HWND h, QWidget* w, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Answers the previous icon handle and frees nothing. Paint checks the new handle through
  // LiveIcon.
  if (msg == STM_SETICON) {
    HICON old = h->icon;
    h->icon = reinterpret_cast<HICON>(wParam);
    w->update();
    return reinterpret_cast<LRESULT>(old);
  }
  if (msg == STM_GETICON) return reinterpret_cast<LRESULT>(h->icon);
  return DefWindowProcW(h, msg, wParam, lParam);
}

// ---- edits (EM_*) -------------------------------------------------------------------------------

LRESULT EditProc(HWND h, QLineEdit* e, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case EM_LIMITTEXT:
      // 0 or anything above 32767 sets 32767; 100 sets 100.
      e->setMaxLength(wParam == 0 || wParam > 32767 ? 32767 : static_cast<int>(wParam));
      return 0;
    case EM_SETSEL: {
      int len = static_cast<int>(e->text().size());
      // wParam goes through intptr_t so that -1 arrives as a negative int.
      int a = static_cast<int>(static_cast<intptr_t>(wParam));
      int b = static_cast<int>(lParam);
      // A negative start clears the selection. A negative or too-large end means the end of the
      // text. With a length of 5, (2, -1) selects 2..5. A reversed pair such as (4, 1) selects
      // 1..4.
      if (a < 0) {
        e->deselect();
        return 0;
      }
      if (b < 0 || b > len) b = len;
      if (a > len) a = len;
      e->setSelection(std::min(a, b), std::abs(b - a));
      return 0;
    }
    case EM_GETSEL: {
      // Start and end are packed into the low and high words. With no selection, both are the
      // cursor position.
      int s = e->hasSelectedText() ? static_cast<int>(e->selectionStart()) : e->cursorPosition();
      int en = s + static_cast<int>(e->selectedText().size());
      return MAKELONG(static_cast<uint32_t>(s), static_cast<uint32_t>(en));
    }
    case EM_REPLACESEL:
      // The text replaces the selection, or is inserted at the cursor when nothing is selected.
      e->insert(ToQ(reinterpret_cast<LPCWSTR>(lParam)));
      return 0;
    case EM_SETREADONLY:
      e->setReadOnly(wParam != 0);
      return TRUE;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

LRESULT MultiLineEditProc(HWND h, QPlainTextEdit* e, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case EM_SETTABSTOPS: {
      int dlu = 32;
      // Only the first tab stop is used. With no stops the default of 32 dialog units is kept.
      if (wParam >= 1 && lParam) dlu = reinterpret_cast<const int*>(lParam)[0];
      HWND dlg = Live(h->parent);
      int baseX = dlg ? dlg->baseX : 6;
      // 16 units with a baseX of 7 give 28 pixels. The product is taken in int before the
      // division.
      e->setTabStopDistance(dlu * baseX / 4.0);
      return TRUE;
    }
    case EM_SETREADONLY:
      e->setReadOnly(wParam != 0);
      return TRUE;
    case EM_REPLACESEL:
      e->insertPlainText(ToQ(reinterpret_cast<LPCWSTR>(lParam)));
      return 0;
    // Selection and length limits are accepted but have no effect on a multi-line edit.
    case EM_SETSEL:
    case EM_LIMITTEXT:
      return 0;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// ---- combo boxes (CB_*) -------------------------------------------------------------------------

// Puts t at index (at the end when out of range) and answers the index. Adding items never
// selects one, as with the system's combo boxes (the toolkit selects the first item put into an
// empty combo), and leaves the edit field's text as it was.
LRESULT InsertComboItem(HWND h, QComboBox* cb, int index, const QString& t) {
  if (index < 0 || index > cb->count()) index = cb->count();
  // The edit text is saved first, since inserting into an empty editable combo would put the
  // item's text in the field.
  QString edit = cb->isEditable() ? cb->currentText() : QString();
  // The guard is raised around the insert and the selection reset, and dropped after.
  h->notifyGuard = true;
  // New items start with item data 0.
  cb->insertItem(index, t, QVariant(qlonglong(0)));
  // A count of 1 means the combo was empty, and the toolkit has just selected the item; this
  // undoes that.
  if (cb->count() == 1) cb->setCurrentIndex(-1);
  if (cb->isEditable()) cb->setEditText(edit);
  h->notifyGuard = false;
  return index;
}

// CB_FINDSTRINGEXACT, CB_FINDSTRING and CB_SELECTSTRING: the first item after wParam (all round)
// that is the text, or begins with it, ignoring case.
LRESULT FindComboItem(QComboBox* cb, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The search starts after wParam and wraps round. With 4 items and wParam 2, it checks 3, 0, 1,
  // 2. -1 or an index out of range starts at item 0. An empty combo answers CB_ERR.
  QString t = ToQ(reinterpret_cast<LPCWSTR>(lParam));
  int n = cb->count();
  int start = static_cast<int>(static_cast<intptr_t>(wParam));
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    int i = (start + k) % n;
    QString it = cb->itemText(i);
    // For CB_FINDSTRING and CB_SELECTSTRING, an empty text is a prefix of every item, so the first
    // item after the start matches.
    bool match = msg == CB_FINDSTRINGEXACT ? QString::compare(it, t, Qt::CaseInsensitive) == 0
                                           : it.startsWith(t, Qt::CaseInsensitive);
    if (match) {
      if (msg == CB_SELECTSTRING) cb->setCurrentIndex(i);
      return i;
    }
  }
  return CB_ERR;
}

// The items: adding, removing, the selection, their texts and data.
bool ComboItemMessage(HWND h, QComboBox* cb, UINT msg, WPARAM wParam, LPARAM lParam,
                      LRESULT* result) {
  switch (msg) {
    case CB_ADDSTRING: {
      QString t = ToQ(reinterpret_cast<LPCWSTR>(lParam));
      int index = cb->count();
      // With CBS_SORT the new text goes after the last item that compares less than or equal to
      // it, with case ignored. Equal texts therefore keep the order they were added in. Adding "B"
      // to "a", "c" gives index 1.
      if (h->style & CBS_SORT) {
        index = 0;
        while (index < cb->count() &&
               QString::compare(cb->itemText(index), t, Qt::CaseInsensitive) <= 0) {
          ++index;
        }
      }
      *result = InsertComboItem(h, cb, index, t);
      return true;
    }
    case CB_INSERTSTRING:
      *result = InsertComboItem(h, cb, static_cast<int>(static_cast<intptr_t>(wParam)),
                                ToQ(reinterpret_cast<LPCWSTR>(lParam)));
      return true;
    case CB_DELETESTRING: {
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= cb->count()) {
        *result = CB_ERR;
        return true;
      }
      QString edit = cb->isEditable() ? cb->currentText() : QString();
      // The edit text is saved around the removal so the field keeps what was typed.
      cb->removeItem(i);
      if (cb->isEditable()) cb->setEditText(edit);
      *result = cb->count();
      return true;
    }
    case CB_RESETCONTENT:
      cb->clear();
      // An editable combo also has its field cleared.
      if (cb->isEditable()) cb->setEditText(QString());
      *result = 0;
      return true;
    case CB_GETCOUNT:
      *result = cb->count();
      return true;
    case CB_GETCURSEL:
      *result = cb->currentIndex() < 0 ? CB_ERR : cb->currentIndex();
      return true;
    case CB_SETCURSEL: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      // An index out of range, -1 included, clears the selection and the edit field and answers
      // CB_ERR.
      if (i < 0 || i >= cb->count()) {
        cb->setCurrentIndex(-1);
        if (cb->isEditable()) cb->setEditText(QString());
        *result = CB_ERR;
        return true;
      }
      cb->setCurrentIndex(i);
      *result = i;
      return true;
    }
    case CB_GETLBTEXT: {
      int i = static_cast<int>(wParam);
      // An index out of range or a null buffer answers CB_ERR and copies nothing.
      if (i < 0 || i >= cb->count() || !lParam) {
        *result = CB_ERR;
        return true;
      }
      QString t = cb->itemText(i);
      // The caller's buffer holds CB_GETLBTEXTLEN + 1 units, as the system's combo expects.
      *result = CopyText(t, reinterpret_cast<char16_t*>(lParam), static_cast<int>(t.size()) + 1);
      return true;
    }
    case CB_GETLBTEXTLEN: {
      int i = static_cast<int>(wParam);
      *result = i < 0 || i >= cb->count() ? CB_ERR : cb->itemText(i).size();
      return true;
    }
    case CB_GETITEMDATA: {
      int i = static_cast<int>(wParam);
      *result = i < 0 || i >= cb->count()
                    ? CB_ERR
                    : static_cast<LRESULT>(cb->itemData(i, Qt::UserRole).toLongLong());
      return true;
    }
    case CB_SETITEMDATA: {
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= cb->count()) {
        *result = CB_ERR;
        return true;
      }
      // The value is stored under UserRole, where DrawComboItem and CB_GETITEMDATA read it.
      cb->setItemData(i, QVariant(qlonglong(lParam)), Qt::UserRole);
      *result = TRUE;
      return true;
    }
    case CB_FINDSTRINGEXACT:
    case CB_FINDSTRING:
    case CB_SELECTSTRING:
      *result = FindComboItem(cb, msg, wParam, lParam);
      return true;
    default:
      return false;
  }
}

LRESULT ComboProc(HWND h, QComboBox* cb, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Item messages are tried first; those about the field and the list come below.
  if (ComboItemMessage(h, cb, msg, wParam, lParam, &result)) return result;
  // The edit field and the drop-down list.
  switch (msg) {
    case CB_LIMITTEXT:
      if (cb->lineEdit()) {
        // Same bounds as EM_LIMITTEXT. A combo without an edit field accepts the message and does
        // nothing.
        cb->lineEdit()->setMaxLength(wParam == 0 || wParam > 32767 ? 32767
                                                                   : static_cast<int>(wParam));
      }
      return TRUE;
    case CB_SETDROPPEDWIDTH:
      // The width becomes the popup view's minimum width, and wParam is answered back.
      if (cb->view()) cb->view()->setMinimumWidth(static_cast<int>(wParam));
      return static_cast<LRESULT>(wParam);
    case CB_SETITEMHEIGHT:
      // Accepted but ignored; rows take their height from the delegate's size hint or the style.
      return 0;
    case CB_SHOWDROPDOWN:
      if (wParam) {
        cb->showPopup();
      } else {
        cb->hidePopup();
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      // The list counts as dropped while its view is visible.
      return cb->view() && cb->view()->isVisible() ? TRUE : FALSE;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// ---- trackbars (TBM_*) --------------------------------------------------------------------------

LRESULT TrackbarProc(HWND h, QSlider* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Changes made through messages send no notification of their own.
  const auto guarded = [&](auto fn) {
    // The previous guard is saved and restored, so a nested guarded change leaves an outer guard
    // raised.
    bool old = h->notifyGuard;
    h->notifyGuard = true;
    fn();
    h->notifyGuard = old;
  };
  switch (msg) {
    case TBM_GETPOS:
      return s->value();
    case TBM_GETRANGEMIN:
      return s->minimum();
    case TBM_GETRANGEMAX:
      return s->maximum();
    case TBM_SETPOS:
      // lParam is clamped into the current range. wParam is ignored.
      guarded([&] { s->setValue(ClampInt(static_cast<int>(lParam), s->minimum(), s->maximum())); });
      return 0;
    case TBM_SETRANGE:
      guarded([&] {
        // The low word is the minimum and the high word the maximum, each read as a signed 16-bit
        // value, so low 10 and high 200 give 10..200.
        s->setRange(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
                    static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam))));
      });
      return 0;
    case TBM_SETRANGEMIN:
      guarded([&] { s->setMinimum(static_cast<int>(lParam)); });
      return 0;
    case TBM_SETRANGEMAX:
      guarded([&] { s->setMaximum(static_cast<int>(lParam)); });
      return 0;
    // The page and line size messages answer the previous step.
    case TBM_SETPAGESIZE: {
      int old = s->pageStep();
      s->setPageStep(static_cast<int>(lParam));
      return old;
    }
    case TBM_SETLINESIZE: {
      int old = s->singleStep();
      s->setSingleStep(static_cast<int>(lParam));
      return old;
    }
    case TBM_SETTICFREQ:
      // The tick interval comes from wParam.
      s->setTickInterval(static_cast<int>(wParam));
      return 0;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// ---- progress bars (PBM_*) ----------------------------------------------------------------------

// The position shown (never below the range's minimum).
int ProgressPos(HWND h, QProgressBar* bar) {
  // When setRange moves the range past the current value, the bar resets to one below its minimum.
  // That reading is reported as progMin.
  return bar->value() < h->progMin ? h->progMin : bar->value();
}

void SetProgressPos(HWND h, QProgressBar* bar, int p) {
  // An empty or inverted range pins the position at progMin.
  int hi = h->progMax > h->progMin ? h->progMax : h->progMin;
  bar->setValue(ClampInt(p, h->progMin, hi));
}

// A new range keeps the position, brought into it; answers the old range.
LRESULT SetProgressRange(HWND h, QProgressBar* bar, int low, int high) {
  // The old range is packed with the minimum in the low word and the maximum in the high word.
  LRESULT old = MAKELONG(static_cast<uint32_t>(h->progMin), static_cast<uint32_t>(h->progMax));
  h->progMin = low;
  h->progMax = high;
  // The position is read before ApplyProgressRange, because the bar's setRange may reset its
  // value.
  int p = ProgressPos(h, bar);
  ApplyProgressRange(h);
  SetProgressPos(h, bar, p);
  return old;
}

LRESULT ProgressProc(HWND h, QProgressBar* bar, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case PBM_SETRANGE:
      // PBM_SETRANGE takes two unsigned 16-bit words. PBM_SETRANGE32 takes full ints from wParam
      // and lParam.
      return SetProgressRange(h, bar, LOWORD(static_cast<uintptr_t>(lParam)),
                              HIWORD(static_cast<uintptr_t>(lParam)));
    case PBM_SETRANGE32:
      return SetProgressRange(h, bar, static_cast<int>(static_cast<intptr_t>(wParam)),
                              static_cast<int>(lParam));
    case PBM_GETRANGE:
      // A nonzero wParam asks for the minimum, zero for the maximum.
      return wParam ? h->progMin : h->progMax;
    case PBM_SETPOS: {
      int old = ProgressPos(h, bar);
      SetProgressPos(h, bar, static_cast<int>(static_cast<intptr_t>(wParam)));
      return old;
    }
    case PBM_DELTAPOS: {
      int old = ProgressPos(h, bar);
      // The move is relative and clamped into the range, and the old position is answered.
      SetProgressPos(h, bar, old + static_cast<int>(static_cast<intptr_t>(wParam)));
      return old;
    }
    case PBM_SETSTEP: {
      int old = h->progStep;
      h->progStep = static_cast<int>(static_cast<intptr_t>(wParam));
      return old;
    }
    case PBM_STEPIT: {
      int old = ProgressPos(h, bar);
      // A step past progMax starts again from progMin by the overshoot. With a range of 0..100, a
      // step of 30 and a position of 90, the next position is 20.
      int next = old + h->progStep;
      if (next > h->progMax) next = h->progMin + (next - h->progMax);  // wraps as designed
      SetProgressPos(h, bar, next);
      return old;
    }
    case PBM_GETPOS:
      return ProgressPos(h, bar);
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

}  // namespace

// The text messages every control answers, then each kind's own messages.
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = Live(hwnd);
  // A stale handle, or one without a widget, answers 0.
  if (!h || !h->widget) return 0;
  QWidget* w = h->widget;
  switch (msg) {
    case WM_SETTEXT:
      return SetControlText(h, w, ToQ(reinterpret_cast<LPCWSTR>(lParam)));
    case WM_GETTEXT:
      // Copies into the caller's buffer of wParam UTF-16 units, and answers what CopyText returns.
      return CopyText(ControlText(h, w), reinterpret_cast<char16_t*>(lParam),
                      static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      // The length is in UTF-16 units. A multi-line edit counts each line break as two, CR LF.
      return ControlText(h, w).size();
    case WM_SETFONT:
    // Font messages answer 0. Each control keeps the dialog font given at creation.
    case WM_GETFONT:
      return 0;
    default:
      break;
  }

  // Statics, group boxes, bitmaps and list views fall through to DefWindowProcW for any message
  // other than the text messages.
  switch (h->kind) {
    case WndKind::Button:
    case WndKind::CheckBox:
    case WndKind::Radio:
    case WndKind::OwnerDraw:
      return ButtonProc(h, static_cast<QAbstractButton*>(w), msg, wParam, lParam);
    case WndKind::Icon:
      return IconProc(h, w, msg, wParam, lParam);
    case WndKind::Edit:
      return EditProc(h, static_cast<QLineEdit*>(w), msg, wParam, lParam);
    case WndKind::EditMulti:
      return MultiLineEditProc(h, static_cast<QPlainTextEdit*>(w), msg, wParam, lParam);
    case WndKind::Combo:
      return ComboProc(h, static_cast<QComboBox*>(w), msg, wParam, lParam);
    case WndKind::Trackbar:
      return TrackbarProc(h, static_cast<QSlider*>(w), msg, wParam, lParam);
    case WndKind::Progress:
      return ProgressProc(h, static_cast<QProgressBar*>(w), msg, wParam, lParam);
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
