// The per-user configuration folder (what the program calls Application Data) and the creation
// of folder chains for the stores that live in it.
#pragma once
#include "platform/WString.h"

namespace plat {

// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config (the home folder from the
// password database when $HOME is not set). Without a trailing separator; empty when no home
// folder is known.
WString ApplicationDataFolder();

// Creates every missing folder of path ("/" separated); true when all of them exist as folders
// afterwards. Folders made before a failure stay.
bool CreateFolderChain(const std::string& systemPath);

}  // namespace plat
