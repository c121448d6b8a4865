// Helpers shared by the option pages of the wizard (pages 302, 304, 306 and 307); not for use
// outside them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/Pages.h"
#include "app/Settings.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

namespace pages {

// The page templates, each defined beside its dialog procedure.
const DialogTemplate& OutputOptionsTemplate();
const DialogTemplate& MultipleFormatsTemplate();
const DialogTemplate& MoreOptionsTemplate();
const DialogTemplate& IndexOptionsTemplate();

// The client size of every option page, in dialog units.
inline constexpr short kPageWidth = 360;
inline constexpr short kPageHeight = 208;

// printf with one integer, widened.
plat::WString Format(const char* format, int32_t a);
// Copies text into dest of size units (cut to fit, always terminated; null copies nothing).
void CopyText(char16_t* dest, size_t size, const char16_t* text);
// The 8-bit index texts (Windows-1252) shown in and read from edits (at most 128 characters).
void SetText8(HWND page, int id, const char* text);
void GetText8(HWND page, int id, char* dest);

bool CommandIs(WPARAM wParam, int id, UINT code);
// WM_CTLCOLORSTATIC of a page: the kit's common answer, with the caption and note colours for
// the statics listed.
INT_PTR Colored(HWND page, UINT msg, WPARAM wParam, LPARAM lParam, const int* captions,
                int captionCount, const int* notes, int noteCount);
// WM_INITDIALOG of a page: remembers the batch record passed in the sheet page's lParam.
void StoreBatchPointer(HWND page, LPARAM lParam);

// iOutFormats brought into 1..8.
int RowsInUse();
// A row parameter typed on a page; def when nothing can be read.
int32_t ReadRowParameter(HWND page, int row, int32_t def);

// Fills a size combo with the offered sizes ("%d x %d") and shows width x height in its edit.
void FillSizeCombo(HWND page, int id, uint32_t width, uint32_t height);
// Scans "%d x %d" from a size combo's edit; false (and nothing changed) when two numbers cannot
// be read or one is below 1.
bool ReadSizeCombo(HWND page, int id, uint32_t* width, uint32_t* height);

// The index option of page 302 and 304 turned on: the index uses row 0 for the images and row 1
// for the thumbnails.
inline constexpr uint32_t kIndexRowCount = 2;

}  // namespace pages
