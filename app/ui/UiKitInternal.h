// State that the UI kit's sources share.
#pragma once

// The icon id given to SetDialogBackground (-1 when none was set).
int KitDialogIconId();
