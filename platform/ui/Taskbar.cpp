// The taskbar list of the Linux desktop: the launcher entry over the session D-Bus and the
// percentage in the window title (platform/ui/LauncherEntry.h).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/ui/LauncherEntry.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

namespace plat::ui {
namespace {

using detail::ToQ;

// The session bus, used only where one exists: its address is given, or the user's bus socket
// lies in the runtime folder. Without either, nothing is tried (no bus is started on the way).
class SessionBus final : public LauncherEntryBus {
 public:
  bool Connected() override {
    if (!QCoreApplication::instance() || !SessionBusMayExist()) return false;
    return QDBusConnection::sessionBus().isConnected();
  }
  void Update(const WString& appUri, const LauncherEntryState& state) override {
    if (!Connected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kLauncherObjectPath),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), state.progress);
    properties.insert(QStringLiteral("progress-visible"), state.progressVisible);
    properties.insert(QStringLiteral("urgent"), state.urgent);
    signal << ToQ(appUri) << properties;
    QDBusConnection::sessionBus().send(signal);
  }
};

SessionBus g_sessionBus;
LauncherEntryBus* g_standIn = nullptr;

LauncherEntryBus& Bus() { return g_standIn ? *g_standIn : g_sessionBus; }

// The taskbar list: each change of value or state goes to the launcher entry (when it changes
// what the entry shows) and to the title of the window it names.
class LauncherTaskbar final : public ITaskbarList3 {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT HrInit() override { return S_OK; }
  HRESULT SetProgressValue(HWND hwnd, uint64_t completed, uint64_t total) override {
    completed_ = completed;
    total_ = total;
    Publish(hwnd);
    return S_OK;
  }
  HRESULT SetProgressState(HWND hwnd, TBPFLAG flags) override {
    state_ = flags;
    Publish(hwnd);
    return S_OK;
  }

 private:
  ~LauncherTaskbar() override = default;

  // The share done, 0 to 1. The values come sign-extended from the caller's integers: a negative
  // one counts as 0, one beyond the total as the total.
  double Fraction() const {
    const int64_t total = static_cast<int64_t>(total_);
    int64_t done = static_cast<int64_t>(completed_);
    if (total <= 0 || done <= 0) return 0.0;
    if (done > total) done = total;
    return static_cast<double>(done) / static_cast<double>(total);
  }

  void Publish(HWND hwnd) {
    // A value is shown in the normal, paused and error states; indeterminate progress has no
    // value to show, and "no progress" shows nothing.
    const bool shown = state_ == TBPF_NORMAL || state_ == TBPF_PAUSED || state_ == TBPF_ERROR;
    LauncherEntryState entry;
    entry.progress = shown ? Fraction() : 0.0;
    entry.progressVisible = shown;
    entry.urgent = state_ == TBPF_ERROR;
    LauncherEntryBus& bus = Bus();
    if ((!sent_ || !(entry == last_)) && bus.Connected()) {
      bus.Update(kLauncherAppUri, entry);
      last_ = entry;
      sent_ = true;
    }
    if (hwnd) detail::SetTitleProgress(hwnd, shown ? static_cast<int>(entry.progress * 100.0) : -1);
  }

  std::atomic<ULONG> refs_{1};
  uint64_t completed_ = 0, total_ = 0;
  TBPFLAG state_ = TBPF_NOPROGRESS;
  LauncherEntryState last_;
  bool sent_ = false;
};

}  // namespace

bool SessionBusMayExist() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus");
}

LauncherEntryBus* SetLauncherEntryBus(LauncherEntryBus* bus) {
  LauncherEntryBus* old = g_standIn;
  g_standIn = bus;
  return old;
}

namespace detail {

ITaskbarList3* CreateLauncherTaskbar() {
  // Windows and the bus connection need the toolkit's application.
  if (!QCoreApplication::instance()) return nullptr;
  return new (std::nothrow) LauncherTaskbar();
}

}  // namespace detail
}  // namespace plat::ui
