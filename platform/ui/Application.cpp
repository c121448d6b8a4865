// The toolkit application, the one FIFO queue of posted messages, the quit message, timers and
// the modal loops.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#include <QThread>
#include <QTimerEvent>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Interrupt.h"
#include "platform/ui/LauncherEntry.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

namespace plat::ui::detail {
namespace {

// The posted message: delivered in the order posted, together with Qt's own posted events.
constexpr QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x101);
constexpr QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::User + 0x102);
constexpr QEvent::Type kInvalidate = static_cast<QEvent::Type>(QEvent::User + 0x103);

struct PostedMessage : QEvent {
  PostedMessage(HWND h, UINT m, WPARAM w, LPARAM l)
      : QEvent(kPostedMessage), hwnd(h), msg(m), wParam(w), lParam(l) {}
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool hasText = false;
  WString text;  // a copy of the text of PSM_SETTITLEW and WM_SETTEXT
};

struct InvalidateEvent : QEvent {
  explicit InvalidateEvent(HWND h) : QEvent(kInvalidate), hwnd(h) {}
  HWND hwnd;
};

std::atomic<int> g_pending{0};
std::atomic<bool> g_quitPosted{false};
std::atomic<int> g_quitCode{0};

struct TimerKey {
  HWND hwnd;
  UINT_PTR id;
  bool operator<(const TimerKey& o) const {
    return hwnd != o.hwnd ? hwnd < o.hwnd : id < o.id;
  }
};

class Dispatcher : public QObject {
 public:
  std::map<TimerKey, int> timers;   // (window, id) -> Qt timer id
  std::map<int, TimerKey> byQtId;

 protected:
  // A change of the desktop's colours reaches every top-level window as WM_SYSCOLORCHANGE.
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (obj == QCoreApplication::instance() && e->type() == QEvent::ApplicationPaletteChange) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        HWND h = FromWidget(w);
        if (h && h->widget == w) {
          SendMessageW(h, WM_SYSCOLORCHANGE, 0, 0);
          if (Live(h) && h->widget) h->widget->update();
        }
      }
    }
    return false;
  }

  void customEvent(QEvent* e) override {
    if (e->type() == kPostedMessage) {
      auto* pm = static_cast<PostedMessage*>(e);
      g_pending.fetch_sub(1);
      if (pm->hwnd == nullptr) return;  // thread messages carry nothing else here
      HWND h = Live(pm->hwnd);
      if (!h) return;                   // the window is gone: the message is dropped
      LPARAM l = pm->hasText ? reinterpret_cast<LPARAM>(pm->text.c_str()) : pm->lParam;
      SendMessageW(h, pm->msg, pm->wParam, l);
    } else if (e->type() == kWake) {
      WakeModalLoops();
    } else if (e->type() == kInvalidate) {
      HWND h = Live(static_cast<InvalidateEvent*>(e)->hwnd);
      if (h && h->widget) h->widget->update();
    }
  }
  void timerEvent(QTimerEvent* e) override {
    auto it = byQtId.find(e->timerId());
    if (it == byQtId.end()) return;
    TimerKey key = it->second;
    HWND h = Live(key.hwnd);
    if (!h) {
      killTimer(e->timerId());
      timers.erase(key);
      byQtId.erase(it);
      return;
    }
    SendMessageW(h, WM_TIMER, key.id, 0);
  }
};

// In a silent run nobody sees the windows: the offscreen platform would still lay out, shape and
// draw every page into its backing store. Swallowing the paint events skips the drawing; layouts,
// sizes and the windows' state stay as they are.
class NoPainting : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Paint; }
};

// Created once; destroyed by DestroyApplication, never by the static destructors at exit (the
// toolkit's own statics may be gone by then).
QApplication* g_app = nullptr;
QCoreApplication* g_core = nullptr;  // the core alone (CreateCoreForSessionBus)
Dispatcher* g_dispatcher = nullptr;
bool g_offscreen = false;
int g_argc = 1;
std::vector<std::string> g_argStore;
std::vector<char*> g_argv;

Dispatcher* GetDispatcher() {
  if (!g_dispatcher && QCoreApplication::instance()) {
    g_dispatcher = new Dispatcher();
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed,
                     [] { g_dispatcher = nullptr; });
    g_dispatcher->setParent(QCoreApplication::instance());
  }
  return g_dispatcher;
}

bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

struct ModalFrame {
  HWND hwnd;
  QEventLoop* loop;
  const std::function<bool()>* ended;  // the end condition of the loop's window
};
std::vector<ModalFrame> g_modal;

}  // namespace

int PendingPosted() { return g_pending.load(); }

void ExitModalLoops() {
  for (ModalFrame& f : g_modal) f.loop->exit(0);
}

// Every change of an end condition (EndDialog, a closed sheet, a finished chooser, a posted quit)
// exits the running loops; each loop then checks its own condition and runs on when it holds.
void WakeModalLoops() { ExitModalLoops(); }

HWND ActiveModalWindow() {
  // A window whose end has been reached (EndDialog, a closed sheet, an accepted chooser) is no
  // longer running, even while code called from inside its loop has not returned to it yet.
  for (auto it = g_modal.rbegin(); it != g_modal.rend(); ++it) {
    if (Live(it->hwnd) && !(*it->ended)()) return it->hwnd;
  }
  return nullptr;
}

void RunModalLoop(HWND hwnd, const std::function<bool()>& ended) {
  if (!QCoreApplication::instance()) return;
  QEventLoop loop;
  g_modal.push_back({hwnd, &loop, &ended});
  ScheduleModalActions(hwnd);
  while (!ended() && !g_quitPosted.load() && Live(hwnd)) {
    // Every end condition posts a wake event, which exits this loop so that it checks again.
    loop.exec(QEventLoop::AllEvents);
  }
  for (auto it = g_modal.begin(); it != g_modal.end(); ++it) {
    if (it->loop == &loop) {
      g_modal.erase(it);
      break;
    }
  }
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::WString;

// ---------------------------------------------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_QUIT && hwnd == nullptr) {
    PostQuitMessage(static_cast<int>(wParam));
    return TRUE;
  }
  Dispatcher* d = OnUiThread() ? GetDispatcher() : g_dispatcher;
  if (!d) return FALSE;
  if (OnUiThread() && hwnd && !Live(hwnd)) return FALSE;
  auto* e = new PostedMessage(hwnd, msg, wParam, lParam);
  if ((msg == PSM_SETTITLEW || msg == WM_SETTEXT) && lParam != 0 &&
      !IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(lParam))) {
    e->hasText = true;
    e->text = reinterpret_cast<const char16_t*>(lParam);
  }
  g_pending.fetch_add(1);
  QCoreApplication::postEvent(d, e);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  g_quitCode.store(exitCode);
  g_quitPosted.store(true);
  if (g_dispatcher) QCoreApplication::postEvent(g_dispatcher, new QEvent(kWake));
}

bool TakeQuitMessage(int* exitCode) {
  if (!g_quitPosted.exchange(false)) return false;
  if (exitCode) *exitCode = g_quitCode.load();
  return true;
}

bool IsQuitPosted() { return g_quitPosted.load(); }

bool ProcessPendingMessages() {
  if (!QCoreApplication::instance()) return !g_quitPosted.load();
  // Messages posted while dispatching are taken as well, as a PeekMessage loop would; a message
  // that keeps posting itself cannot hold the caller for ever.
  int rounds = 0;
  do {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } while (g_pending.load() > 0 && ++rounds < 1000 && !g_quitPosted.load());
  return !g_quitPosted.load();
}

int RunMessageLoop() {
  int code = 0;
  if (!QCoreApplication::instance()) return 0;
  while (!TakeQuitMessage(&code)) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return code;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  (void)erase;
  if (!OnUiThread()) {
    if (!g_dispatcher) return FALSE;
    QCoreApplication::postEvent(g_dispatcher, new InvalidateEvent(hwnd));
    return TRUE;
  }
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  if (h->kind == WndKind::GroupBox || h->kind == WndKind::CheckBox || h->kind == WndKind::Radio) {
    if (h->parent) RefreshControlColours(h->parent);
  }
  if (rect) {
    h->widget->update(QRect(rect->left, rect->top, rect->right - rect->left,
                            rect->bottom - rect->top));
  } else {
    h->widget->update();
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  HWND h = Live(hwnd);
  if (!h || !h->widget) return FALSE;
  h->widget->repaint();
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags) {
  (void)region;
  if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  return Live(hwnd) ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  (void)proc;
  HWND h = Live(hwnd);
  Dispatcher* d = GetDispatcher();
  if (!h || !d) return 0;
  TimerKey key{h, id};
  auto it = d->timers.find(key);
  if (it != d->timers.end()) {
    d->killTimer(it->second);
    d->byQtId.erase(it->second);
    d->timers.erase(it);
  }
  int qtId = d->startTimer(static_cast<int>(elapseMs < 1 ? 1 : elapseMs));
  if (qtId == 0) return 0;
  d->timers[key] = qtId;
  d->byQtId[qtId] = key;
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Dispatcher* d = GetDispatcher();
  if (!d) return FALSE;
  auto it = d->timers.find(TimerKey{hwnd, id});
  if (it == d->timers.end()) return FALSE;
  d->killTimer(it->second);
  d->byQtId.erase(it->second);
  d->timers.erase(it);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------

namespace plat::ui {

// Sessions without a login manager (root shells, CI, cron) have no XDG_RUNTIME_DIR; Qt then
// warns on stderr at every start. Give it a private folder of the user's own, as a login would.
static void EnsureRuntimeDirectory() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return;
  const std::string path = "/tmp/runtime-" + std::to_string(static_cast<unsigned long>(getuid()));
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 0077) != 0)
    return;  // someone else's or too open: leave the choice to Qt
  setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

// The application's copy of the arguments, which must outlive it.
static void KeepArguments(int argc, char** argv) {
  g_argStore.clear();
  if (argv && argc > 0) {
    for (int i = 0; i < argc; ++i) g_argStore.emplace_back(argv[i] ? argv[i] : "");
  } else {
    g_argStore.emplace_back("calvix");
  }
  g_argv.clear();
  for (std::string& s : g_argStore) g_argv.push_back(s.data());
  g_argv.push_back(nullptr);
  g_argc = static_cast<int>(g_argStore.size());
}

bool CreateCoreForSessionBus(int argc, char** argv) {
  if (QCoreApplication::instance()) return true;
  // The runtime folder as the full toolkit would make it: the bus socket may lie there.
  EnsureRuntimeDirectory();
  if (!SessionBusMayExist()) return false;
  KeepArguments(argc, argv);
  g_core = new QCoreApplication(g_argc, g_argv.data());
  return true;
}

bool CreateApplication(int argc, char** argv, bool silent) {
  if (g_app || QCoreApplication::instance()) {
    if (silent) SetUnattended(true);
    return HasApplication();
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool noDisplay = (!display || !*display) && (!wayland || !*wayland);
  // Without a display only the platforms that need none can work; any other choice would end
  // the program at start-up, so the offscreen platform is taken instead.
  const char* explicitPlatform = std::getenv("QT_QPA_PLATFORM");
  bool headlessChoice = false;
  if (explicitPlatform) {
    std::string p(explicitPlatform);
    for (const char* ok : {"offscreen", "minimal", "vnc", "linuxfb", "eglfs"}) {
      if (p.rfind(ok, 0) == 0) headlessChoice = true;
    }
  }
  if (silent || (noDisplay && !headlessChoice)) qputenv("QT_QPA_PLATFORM", "offscreen");
  EnsureRuntimeDirectory();
  KeepArguments(argc, argv);
  g_app = new QApplication(g_argc, g_argv.data());
  QApplication::setQuitOnLastWindowClosed(false);
  g_offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  if (silent) {
    SetUnattended(true);
    g_app->installEventFilter(new NoPainting(g_app));
  }
  // The program's own windows and the toolkit's dialogs share the font the dialog templates
  // were drawn for.
  QApplication::setFont(DialogFontOfSize(ToQ(DialogFontFamily()), 8, false));
  if (Dispatcher* d = GetDispatcher()) g_app->installEventFilter(d);
  return true;
}

QFont detail::DialogFontOfSize(const QString& family, int pointSize, bool bold) {
  QFont f(family);
  double dpi = 96.0;
  if (QGuiApplication::primaryScreen()) dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  if (!(dpi >= 24.0 && dpi <= 1200.0)) dpi = 96.0;
  const int pixels = static_cast<int>(std::lround(pointSize * dpi / 72.0));
  f.setPixelSize(pixels > 0 ? pixels : 11);
  if (bold) f.setWeight(QFont::Bold);
  return f;
}

bool HasApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void WatchEndOfSession(int requestFd, std::function<void(int)> handler) {
  // One watch per application; a later call only replaces the handler.
  static std::function<void(int)> current;
  static QPointer<QObject> watching;
  current = std::move(handler);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || watching == app) return;
  watching = app;
  if (requestFd >= 0) {
    auto* notifier = new QSocketNotifier(requestFd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [requestFd] {
      unsigned char number = 0;
      while (::read(requestFd, &number, 1) == 1) {
        plat::TakeEndRequest();
        if (current) current(number);
      }
    });
  }
#if QT_CONFIG(sessionmanager)
  if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
    QObject::connect(
        gui, &QGuiApplication::commitDataRequest, app,
        [](QSessionManager&) {
          if (current) current(0);
        },
        Qt::DirectConnection);
  }
#endif
}

void DestroyApplication() {
  if (g_core) {
    delete g_core;
    g_core = nullptr;
  }
  if (!g_app) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (HWND h = FromWidget(w)) DestroyRecord(h, false);
  }
  delete g_app;
  g_app = nullptr;
  g_dispatcher = nullptr;
  g_offscreen = false;
}

bool IsOffscreen() { return g_offscreen; }

// The templates were drawn for a sans serif of the metrics of Arial: Liberation Sans and Arimo
// have the same advance widths, so texts take the room the layouts give them. Other sans serifs
// follow when neither is installed (their texts are wider).
WString DialogFontFamily() {
  static WString family;
  if (family.empty()) {
    QStringList families = QFontDatabase::families();
    for (const char* want :
         {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans", "Noto Sans", "FreeSans"}) {
      if (families.contains(QLatin1String(want))) {
        family = FromQ(QString::fromLatin1(want));
        break;
      }
    }
    if (family.empty()) family = FromQ(QApplication::font().family());
  }
  return family;
}

}  // namespace plat::ui
