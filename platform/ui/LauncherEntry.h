// Taskbar progress on Linux desktops. The program's taskbar list (ITaskbarList3, Win32.h) shows
// its progress in two places: the launcher entry of the docks and task managers that follow the
// com.canonical.Unity.LauncherEntry interface (KDE Plasma, the GNOME docks), through an Update
// signal on the session D-Bus, and the percentage in front of the window's title. Without a
// session bus only the title shows it; without the toolkit there is no taskbar list at all.
#pragma once
#include "platform/WString.h"

namespace plat::ui {

// The desktop entry the Update signals name.
inline constexpr const char16_t* kLauncherAppUri = u"application://calvix.desktop";
// The object path the signals are sent from.
inline constexpr const char* kLauncherObjectPath = "/com/canonical/unity/launcherentry/calvix";

// One state of the launcher entry, as the Update signal's properties carry it.
struct LauncherEntryState {
  double progress = 0;           // "progress": 0 to 1
  bool progressVisible = false;  // "progress-visible"
  bool urgent = false;           // "urgent": the error state

  bool operator==(const LauncherEntryState& o) const {
    return progress == o.progress && progressVisible == o.progressVisible && urgent == o.urgent;
  }
};

// Where the Update signals go: the session bus, or a test's stand-in.
class LauncherEntryBus {
 public:
  virtual ~LauncherEntryBus() = default;
  // Whether signals can be sent.
  virtual bool Connected() = 0;
  // Sends com.canonical.Unity.LauncherEntry.Update(appUri, properties).
  virtual void Update(const WString& appUri, const LauncherEntryState& state) = 0;
};

// Whether a session bus may be reached: its address is given, or the user's bus socket lies in
// the runtime folder. Without either, nothing is tried (no bus is started on the way).
bool SessionBusMayExist();

// Installs a stand-in for the session bus (tests; not owned); null restores the session bus.
// Returns the previous stand-in.
LauncherEntryBus* SetLauncherEntryBus(LauncherEntryBus* bus);

}  // namespace plat::ui
