// The input list: entries and their chunks, adding files, the list view's rows, texts and
// sorting, the context menu and the commands on selected entries, pattern renaming.
#include "app/input/InputList.h"

#include <cstring>
#include <new>

#include "app/AppServices.h"
#include "app/FailureText.h"
#include "app/Settings.h"
#include "app/ui/UiKit.h"
#include "core/process/Rotate.h"
#include "core/text/TextParse.h"
#include "formats/framework/ImageLoader.h"
#include "formats/framework/MemoryShare.h"
#include "platform/File.h"
#include "platform/WString.h"

namespace {

constexpr const char16_t* kErrorTitle = u"Error - Calvix";

// Allocates a NUL-ended copy of text with new (nothrow) and returns null when that fails; the
// caller owns the copy and frees it with delete[].
char16_t* CopyText(const char16_t* text) {
  const size_t n = plat::WStrLen(text);
  auto* copy = new (std::nothrow) char16_t[n + 1];
  if (!copy) return nullptr;
  std::memcpy(copy, text, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

// The file name inside a path: after the last "/". Linux file names may hold "\" and ":", so
// neither ends a folder here.
const char16_t* FileNameStart(const char16_t* path) {
  // With no "/" at all, the whole path is the name, so "photo.jpg" returns its own start.
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'/') name = p + 1;
  return name;
}

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// List view item data holds the entry pointer that AddInputFile stored as lParam; the entry's
// chunk never moves, so the pointer stays valid while the row exists.
const InputFileEntry& EntryOf(LPARAM item) { return *reinterpret_cast<const InputFileEntry*>(item); }

// The folder part that column 4 shows: up to the name, separator included; the whole path when
// the name starts it.
void FolderPart(const InputFileEntry& e, const char16_t** text, size_t* length) {
  // Null parts count as empty text, so a freed entry sorts and shows as an empty folder.
  const char16_t* path = e.sourcePath ? e.sourcePath : u"";
  const char16_t* name = e.sourceName ? e.sourceName : path;
  *text = path;
  *length = name > path ? static_cast<size_t>(name - path) : plat::WStrLen(path);
}

uint64_t Pixels(const InputFileEntry& e) {
  // Each side is cast through uint32_t and multiplied in 64 bits, so large images do not overflow:
  // 70000 by 70000 gives 4 900 000 000, which 32 bits cannot hold.
  return static_cast<uint64_t>(static_cast<uint32_t>(e.width)) *
         static_cast<uint32_t>(e.height);
}

// A wait cursor for the lifetime of the object.
class WaitCursor {
 public:
  // Keeps the cursor that was shown before, so the destructor can put it back.
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  // Falls back to the standard arrow when no cursor was shown before.
  ~WaitCursor() { SetCursor(previous_ ? previous_ : LoadCursorW(nullptr, IDC_ARROW)); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

// Appends text to a bounded buffer, cutting what does not fit.
class TextBuilder {
 public:
  // The buffer holds an empty string from construction on, even if nothing is ever added.
  TextBuilder(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = 0;
  }
  void Add(const char16_t* text) { Add(text, plat::WStrLen(text)); }
  void Add(const char16_t* text, size_t n) {
    // used_ + 1 < capacity_ keeps one unit free for the terminator. With capacity 4, adding
    // "abcdef" stores "abc" and then the terminator.
    for (size_t i = 0; i < n && used_ + 1 < capacity_; ++i) buffer_[used_++] = text[i];
    buffer_[used_] = 0;
  }
  void Add(const plat::WString& text) { Add(text.data(), text.size()); }
  void AddChar(char16_t c) { Add(&c, 1); }
  void AddNumber(int64_t value) { Add(plat::FromUtf8(std::to_string(value))); }

 private:
  char16_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace

// ---- InputFileEntry ----------------------------------------------------------------------------

void InputFileEntry::Free() {
  // Each pointer is cleared after it is freed, so a second Free on the same entry deletes nothing
  // twice. Width, height, size and the kinds are left as they are; IsEmpty looks only at
  // sourcePath.
  delete[] sourcePath;
  sourcePath = nullptr;
  // sourceName points into sourcePath and owns nothing, so it is only cleared.
  sourceName = nullptr;
  delete[] nameOverride;
  nameOverride = nullptr;
  delete metadataOverrides;
  metadataOverrides = nullptr;
  delete[] alphaPath;
  alphaPath = nullptr;
  // alphaName points into alphaPath, so it is only cleared.
  alphaName = nullptr;
  hasAlpha = 0;
  delete adjustments;
  adjustments = nullptr;
  // An empty identity is never counted in listedIds_, so a freed slot cannot match a listed file.
  identity = plat::FileId{};
}

bool InputFileEntry::SetNameOverride(const char16_t* text) {
  // The copy is made before the old text is deleted, so an allocation failure returns false with
  // the old override still in place.
  char16_t* copy = nullptr;
  if (text && *text) {
    copy = CopyText(text);
    if (!copy) return false;
  }
  delete[] nameOverride;
  nameOverride = copy;
  return true;
}

bool InputFileEntry::SetAlphaFile(const char16_t* path) {
  char16_t* copy = nullptr;
  if (path && *path) {
    copy = CopyText(path);
    if (!copy) return false;
  }
  delete[] alphaPath;
  alphaPath = copy;
  // alphaName points inside the new copy and is replaced together with it.
  alphaName = copy ? FileNameStart(copy) : nullptr;
  return true;
}

bool InputFileEntry::SetOrientation(uint8_t orientation) {
  if (!adjustments) {
    // Orientation 0 with no record is the neutral state already, so nothing is allocated.
    if (orientation == 0) return true;
    adjustments = new (std::nothrow) ColorAdjustments;
    if (!adjustments) return false;
    // The fresh record is reset to neutral before the one change is made.
    adjustments->Reset();
  }
  // The setter keeps the count of active non-colour items: up from 0, down to 0.
  adjustments->SetOrientation(orientation);
  return true;
}

// ---- InputFileList -----------------------------------------------------------------------------

InputFileList::~InputFileList() { FreeAll(); }

InputFileEntry* InputFileList::At(int32_t index) {
  // Negative indices are refused before the division, because index / kInputChunkSize would round
  // toward zero.
  if (index < 0) return nullptr;
  InputFileChunk* chunk = &first_;
  // Walks one chunk per kInputChunkSize entries. Index 5000 gives 5000 / 4096 = 1 step to the
  // second chunk and slot 5000 % 4096 = 904.
  for (int32_t n = index / kInputChunkSize; n > 0; --n) {
    if (!chunk->next) {
      chunk->next = new (std::nothrow) InputFileChunk;
      if (!chunk->next) return nullptr;
    }
    chunk = chunk->next;
  }
  return &chunk->entries[index % kInputChunkSize];
}

InputFileEntry* InputFileList::Find(int32_t index) const {
  if (index < 0) return nullptr;
  const InputFileChunk* chunk = &first_;
  // Stops at the first missing chunk; chunk is then null and no entry is returned.
  for (int32_t n = index / kInputChunkSize; n > 0 && chunk; --n) chunk = chunk->next;
  // The const_cast hands out a writable entry from a const list; chunks are owned by the list, not
  // by the caller.
  return chunk ? const_cast<InputFileEntry*>(&chunk->entries[index % kInputChunkSize]) : nullptr;
}

void InputFileList::FreeAll() {
  // first_ is a member and is not deleted, only its entries' contents are freed.
  for (InputFileEntry& e : first_.entries) e.Free();
  InputFileChunk* chunk = first_.next;
  // The link is cut before the walk, so first_ never points at a deleted chunk.
  first_.next = nullptr;
  while (chunk) {
    for (InputFileEntry& e : chunk->entries) e.Free();
    InputFileChunk* next = chunk->next;
    delete chunk;
    chunk = next;
  }
}

// ---- BatchConverter: construction ------------------------------------------------------------------

BatchConverter::BatchConverter() {
  char16_t folder[kPathLength] = {};
  // The folder is taken only when the settings hold a first recent folder; otherwise addDir.folder
  // stays empty.
  if (g_AppSettings.LastPathsW.Get(0, folder)) {
    std::memcpy(addDir.folder, folder, sizeof addDir.folder);
    // Forces a terminator in case the copied folder filled the whole array.
    addDir.folder[kAddDirFolderLength - 1] = 0;
  }
  // Six units: the five characters of the filter plus its terminator.
  std::memcpy(addDir.filter, u"*.jpg", 6 * sizeof(char16_t));
  // Both arrays start zeroed, so one '*' is the whole pattern, and renaming keeps names unchanged
  // until the user edits it.
  rename.inputPattern[0] = u'*';
  rename.outputPattern[0] = u'*';
  g_ImageLoader.SetAllFrames(true);
}

BatchConverter::~BatchConverter() {
  files.FreeAll();
  // The image list is destroyed here only when one was created for the rows.
  if (imageList) ImageList_Destroy(imageList);
}

// ---- helpers -------------------------------------------------------------------------------------

bool IsSameFilePath(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  // Equal paths name the same file whether it exists or not; different paths are the same file
  // only when both exist and share device and inode (links, "." and ".." components).
  if (plat::WStringView(a) == plat::WStringView(b)) return true;
  return plat::SameFile(a, b);
}

plat::WString FormatGroupedNumber(uint32_t value) {
  // The grouping is worked out from the decimal digits. For 1234567 there are 7 digits, and a
  // blank goes before positions 1 and 4, where 6 and 3 digits remain: "1 234 567".
  const std::string digits = std::to_string(value);
  plat::WString out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(u' ');
    out.push_back(static_cast<char16_t>(digits[i]));
  }
  return out;
}

int CompareInputName(LPARAM a, LPARAM b, LPARAM direction) {
  const InputFileEntry& x = EntryOf(a);
  const InputFileEntry& y = EntryOf(b);
  const char16_t* nx = x.sourceName ? x.sourceName : u"";
  const char16_t* ny = y.sourceName ? y.sourceName : u"";
  // direction is +1 or -1 from SortInputList; multiplying reverses the order without a second set
  // of functions.
  return static_cast<int>(direction) * plat::CompareAsciiNoCase(nx, ny);
}

int CompareInputResolution(LPARAM a, LPARAM b, LPARAM direction) {
  const InputFileEntry& x = EntryOf(a);
  const InputFileEntry& y = EntryOf(b);
  // The pixel count decides first; equal counts are ordered by bits per pixel.
  int r = Order(Pixels(x), Pixels(y));
  if (r == 0) r = Order(x.bitsPerPixel, y.bitsPerPixel);
  return static_cast<int>(direction) * r;
}

int CompareInputData(LPARAM a, LPARAM b, LPARAM direction) {
  const InputFileEntry& x = EntryOf(a);
  const InputFileEntry& y = EntryOf(b);
  // The reverse of the resolution order: bit depth first, then the pixel count.
  int r = Order(x.bitsPerPixel, y.bitsPerPixel);
  if (r == 0) r = Order(Pixels(x), Pixels(y));
  return static_cast<int>(direction) * r;
}

int CompareInputSize(LPARAM a, LPARAM b, LPARAM direction) {
  return static_cast<int>(direction) * Order(EntryOf(a).fileSize, EntryOf(b).fileSize);
}

int CompareInputPath(LPARAM a, LPARAM b, LPARAM direction) {
  const char16_t *px, *py;
  size_t lx, ly;
  // Only the folder prefix is compared, not the file name, so files in one folder compare equal
  // here.
  FolderPart(EntryOf(a), &px, &lx);
  FolderPart(EntryOf(b), &py, &ly);
  return static_cast<int>(direction) * plat::CompareAsciiNoCase({px, lx}, {py, ly});
}

// ---- adding, listing, removing ------------------------------------------------------------------

InputFileIdProc g_InputFileId = plat::GetFileId;

// With an identity, only the identity map is consulted; without one, only the path map.
bool BatchConverter::IsListed(const char16_t* path, const plat::FileId* identity) const {
  if (identity) return listedIds_.count(*identity) != 0;
  return listedPaths_.count(plat::WString(path)) != 0;
}

void BatchConverter::Unlist(const InputFileEntry& entry) {
  // Empty slots were never listed or were taken out already, so the counts are left alone.
  if (entry.IsEmpty()) return;
  const auto path = listedPaths_.find(plat::WString(entry.sourcePath));
  // Each map keeps a count per key, so a key held by two entries survives the removal of one of
  // them.
  if (path != listedPaths_.end() && --path->second <= 0) listedPaths_.erase(path);
  const auto id = listedIds_.find(entry.identity);
  if (id != listedIds_.end() && --id->second <= 0) listedIds_.erase(id);
}

EngineResult BatchConverter::AddInputFile(const char16_t* path, bool showErrors) {
  // Null and empty paths are refused before any settings or list state is touched.
  if (!path || !*path) return RG_E_INVALIDARG;

  // The file's folder becomes the first recent folder (separator included, as folders are kept).
  const char16_t* name = FileNameStart(path);
  // A bare file name has no folder part, so the recent folders are left as they are.
  if (name > path) {
    const plat::WString folder(path, static_cast<size_t>(name - path));
    g_AppSettings.LastPathsW.AddToFront(folder.c_str(), false);
  }

  // A file that is listed already is not added again: the same path, or the same file reached
  // through another path (compared by identity once the file is known to open).
  if (IsListed(path, nullptr)) return RG_NOTHING_TO_DO;

  rgIFileReader* reader = nullptr;
  // The path check comes first, so a file that is listed already is never opened again.
  EngineResult r = OpenImageFile(&reader, path, true, nullptr);
  if (Failed(r)) {
    if (showErrors) ShowAppMessage(kErrorTitle, ReadFailureText(r, path).c_str());
    return r;
  }
  // The file opened, so it has an identity; a file that vanished since keeps an empty one, which
  // no other file shares.
  plat::FileId identity;
  // A failed look-up leaves the empty identity, which skips the identity check below and is not
  // counted.
  if (!g_InputFileId(path, &identity)) identity = plat::FileId{};
  const bool known = identity.device != 0 || identity.inode != 0;
  if (known && IsListed(path, &identity)) {
    reader->Release();
    return RG_NOTHING_TO_DO;
  }

  // The next slot after count; At allocates a new chunk when count crosses a multiple of
  // kInputChunkSize.
  InputFileEntry* e = files.At(count);
  // The stored path is the one the reader reports, and listedPaths_ is keyed by it.
  char16_t* sourcePath = e ? CopyText(reader->GetFileName()) : nullptr;
  if (!sourcePath) {
    reader->Release();
    if (showErrors) ShowAppMessage(kErrorTitle, GetErrorText(RG_E_OUTOFMEMORY));
    return RG_E_OUTOFMEMORY;
  }
  // count grows only after the copy succeeded, so a failed allocation leaves no half-filled slot
  // in use.
  ++count;
  e->sourcePath = sourcePath;
  e->identity = identity;
  ++listedPaths_[plat::WString(sourcePath)];
  if (known) ++listedIds_[identity];
  e->sourceName = FileNameStart(sourcePath);
  e->fileSize = reader->GetFileSize();
  e->width = static_cast<int32_t>(reader->GetWidth());
  e->height = static_cast<int32_t>(reader->GetHeight());
  e->bitsPerPixel = static_cast<int32_t>(reader->GetBitsPerPixel());
  const uint8_t model = reader->GetColorModel();
  const PixelFormat format = reader->GetPixelFormat();
  // Grey and K colour models take icon 2 and palette images icon 1; grey wins over palette.
  e->iconKind = (model == CM_L || model == CM_K) ? 2 : (format == PF_CLUT ? 1 : 0);
  e->hasAlpha = reader->GetAlphaMode() != AM_NONE ? 1 : 0;
  // Grey formats share the sample letter of the matching BGRA depth: 8-bit 'b', 16-bit 'w', float
  // 'f'.
  switch (format) {
    case PF_BGRA: case PF_L: e->sampleKind = 'b'; break;
    case PF_WBGRA: case PF_WL: e->sampleKind = 'w'; break;
    case PF_FBGRA: case PF_FL: e->sampleKind = 'f'; break;
    case PF_CLUT: e->sampleKind = 'i'; break;
    default: e->sampleKind = '?'; break;
  }

  // The side file's adjustments; without one, the orientation the file records.
  auto* adjustments = new (std::nothrow) ColorAdjustments;
  if (adjustments) {
    adjustments->Reset();
    if (adjustments->ReadAdjustmentFile(e->sourcePath)) {
      // Gains read from the side file are capped at 1.0 through the setters, so values above 1.0
      // never reach the entry.
      if (adjustments->luminance > 1.0f) adjustments->SetLuminance(1.0f);
      if (adjustments->red > 1.0f) adjustments->SetRed(1.0f);
      if (adjustments->green > 1.0f) adjustments->SetGreen(1.0f);
      if (adjustments->blue > 1.0f) adjustments->SetBlue(1.0f);
      e->adjustments = adjustments;
    } else {
      const char16_t* text = reader->Has(TF_ORIENTATION) ? reader->Get(TF_ORIENTATION) : nullptr;
      // No orientation field, or text that parses to 0, leaves the entry without a record.
      const uint8_t orientation = text ? ParseOrientation(text) : 0;
      if (orientation != 0) {
        adjustments->SetOrientation(orientation);
        e->adjustments = adjustments;
      } else {
        delete adjustments;
      }
    }
  }
  // Released only after every value the entry needs has been read from it.
  reader->Release();

  if (listView) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    // Inserted at row 0, so each new file appears at the top whatever the sort.
    item.iItem = 0;
    // Text comes through the callback (FormatInputItemText) and is built when the row is drawn.
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.iImage = e->IconIndex(e->hasAlpha != 0);
    item.lParam = reinterpret_cast<LPARAM>(e);
    const int row = ListView_InsertItem(listView, &item);
    // Columns 1-4 are set to callback text as well; a failed insert (row -1) skips them.
    for (int column = 1; row >= 0 && column < 5; ++column) {
      LVITEMW sub{};
      sub.iItem = row;
      sub.iSubItem = column;
      sub.pszText = LPSTR_TEXTCALLBACKW;
      SendMessageW(listView, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&sub));
    }
  }
  // A new row breaks the last sort, so the next click on any column sorts ascending.
  lastSortCompare = nullptr;
  UpdateCountLabel();
  // A non-empty list lets the wizard move on to the next page.
  if (sheet) PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
  return RG_OK;
}

void BatchConverter::UpdateCountLabel() {
  if (!listView) return;
  HWND label = GetDlgItem(GetParent(listView), kInputCountLabelId);
  if (!label) return;
  const UINT selected = ListView_GetSelectedCount(listView);
  const int rows = ListView_GetItemCount(listView);
  plat::WString text;
  // A selection outranks the file count: "3 selected", "1 file" or "12 files". With no rows the
  // label is emptied.
  if (selected > 0) {
    text = plat::FromUtf8(std::to_string(selected)) + u" selected";
  } else if (rows > 0) {
    text = plat::FromUtf8(std::to_string(rows)) + (rows == 1 ? u" file" : u" files");
  }
  SetWindowTextW(label, text.c_str());
}

void BatchConverter::ClearInputList() {
  {
    WaitCursor wait;
    if (listView) ListView_DeleteAllItems(listView);
    files.FreeAll();
    count = 0;
    listedPaths_.clear();
    listedIds_.clear();
    // Rejected files belong to the list's last fill and go with it.
    rejected.clear();
  }
  UpdateCountLabel();
}

InputFileEntry* BatchConverter::RowEntry(int row) const {
  if (!listView || row < 0) return nullptr;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // Rows that do not exist give null rather than a stale pointer.
  if (!ListView_GetItem(listView, &item)) return nullptr;
  return reinterpret_cast<InputFileEntry*>(item.lParam);
}

void BatchConverter::SetRowIcon(int row, const InputFileEntry& entry, bool withAlpha) {
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  item.iImage = entry.IconIndex(withAlpha);
  ListView_SetItem(listView, &item);
  ListView_RedrawItems(listView, row, row);
}

void BatchConverter::RemoveSelectedFiles() {
  if (!listView) return;
  // Walks from the last row upwards, so deleting a row never shifts the rows still to be visited.
  for (int row = ListView_GetItemCount(listView) - 1; row >= 0; --row) {
    if (!(ListView_GetItemState(listView, row, LVIS_SELECTED) & LVIS_SELECTED)) continue;
    if (InputFileEntry* e = RowEntry(row)) {
      // Unlist reads sourcePath and identity, so it must run before Free clears them. The slot
      // stays counted, and count is left as it is.
      Unlist(*e);
      e->Free();
    }
    ListView_DeleteItem(listView, row);
  }
  UpdateCountLabel();
}

void BatchConverter::ViewFile() {
  if (!listView) return;
  // Each selected row that still has a file is opened with the shell's default handler.
  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    const InputFileEntry* e = RowEntry(row);
    if (e && !e->IsEmpty())
      ShellExecuteW(page, u"open", e->sourcePath, nullptr, nullptr, SW_SHOWNORMAL);
  }
}

void BatchConverter::ShowFileOptions(int startPage) {
  if (!listView) return;
  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    // Only the first selected row with a file gets the sheet; the loop returns after it.
    InputFileEntry* e = RowEntry(row);
    if (!e || e->IsEmpty()) continue;
    if (g_FileOptionsSheet && g_FileOptionsSheet(sheet, e, startPage))
      SetRowIcon(row, *e, e->alphaPath != nullptr);
    return;
  }
}

void BatchConverter::AddAlphaPlaneFile() {
  if (!listView) return;
  const InputFileEntry* first = nullptr;
  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0 && !first;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    const InputFileEntry* e = RowEntry(row);
    if (e && !e->IsEmpty()) first = e;
  }
  // With no selected row holding a file there is nothing to attach an alpha plane to.
  if (!first) return;

  char16_t path[kPathLength] = {};
  const size_t n = plat::WStrLen(first->sourcePath);
  // The path is copied only when it fits with its terminator; otherwise the dialog starts from an
  // empty name.
  if (n < static_cast<size_t>(kPathLength)) std::memcpy(path, first->sourcePath, n * sizeof(char16_t));
  if (!g_RunFileAddDialog ||
      !g_RunFileAddDialog(sheet, path, kPathLength, u"Add alpha plane file - Calvix", false))
    return;
  // Terminated again because the dialog writes into the buffer.
  path[kPathLength - 1] = 0;

  // The alpha file must read as an image before any entry takes it.
  rgIFileReader* reader = nullptr;
  const EngineResult r = OpenImageFile(&reader, path, true, nullptr);
  if (Failed(r)) {
    ShowAppMessage(kErrorTitle, ReadFailureText(r, path).c_str());
    return;
  }
  // The reader served only as a check; entries keep just the path.
  reader->Release();

  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    InputFileEntry* e = RowEntry(row);
    if (!e || e->IsEmpty()) continue;
    // Each selected entry gets its own copy; an entry whose copy fails keeps its old alpha file.
    if (e->SetAlphaFile(path)) SetRowIcon(row, *e, true);
  }
}

void BatchConverter::ClearAlphaPlaneFiles() {
  if (!listView) return;
  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    InputFileEntry* e = RowEntry(row);
    // Rows without an alpha file are left as they are, icon included.
    if (!e || !e->alphaPath) continue;
    // A null path only frees, so this call cannot fail.
    e->SetAlphaFile(nullptr);
    SetRowIcon(row, *e, false);
  }
}

void BatchConverter::RotateSelectedFiles(uint8_t mask, uint8_t bits) {
  if (!listView) return;
  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    InputFileEntry* e = RowEntry(row);
    if (!e || e->IsEmpty()) continue;
    // mask picks the orientation bits to replace and bits gives their new values; the other bits
    // are kept.
    e->SetOrientation(static_cast<uint8_t>((e->GetOrientation() & ~mask) | bits));
  }
  // The resolution column follows the quarter turns.
  const int rows = ListView_GetItemCount(listView);
  // Every row is redrawn, not only the selected ones.
  if (rows > 0) ListView_RedrawItems(listView, 0, rows - 1);
}

bool BatchConverter::CommonSelectedOrientation(uint8_t* orientation) const {
  if (!listView) return false;
  bool any = false;
  uint8_t common = 0;
  for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
    const InputFileEntry* e = RowEntry(row);
    // Rows without an entry are skipped. Freed entries count as orientation 0, since Free drops
    // their adjustments.
    if (!e) continue;
    const uint8_t o = e->GetOrientation();
    // The first difference ends the search with false, and *orientation is left untouched.
    if (any && o != common) return false;
    common = o;
    any = true;
  }
  if (any && orientation) *orientation = common;
  return any;
}

// ---- texts -------------------------------------------------------------------------------------

const char16_t* BatchConverter::FormatEntryColumn(const InputFileEntry& e, int column) {
  // Every column is built into the one shared itemText buffer, so each call overwrites the text of
  // the previous one. Text is cut at kInputItemTextLength - 1 units.
  TextBuilder text(itemText, kInputItemTextLength);
  switch (column) {
    case 0:
      text.Add(e.sourceName ? e.sourceName : u"");
      if (e.alphaPath) {
        text.Add(u" {image} + ");
        text.Add(e.alphaName ? e.alphaName : e.alphaPath);
        text.Add(u" {alpha}");
      }
      if (e.nameOverride) {
        text.Add(u" -> ");
        text.Add(e.nameOverride);
      }
      break;
    case 1: {
      // An odd number of quarter turns swaps the sides, so a 4000 by 3000 file turned once shows
      // as 3000 · 4000.
      const bool turned = (e.GetOrientation() & kOrientationTurns) % 2 == 1;
      text.AddNumber(turned ? e.height : e.width);
      text.Add(u" \u00B7 ");
      text.AddNumber(turned ? e.width : e.height);
      break;
    }
    case 2:
      // Column 2 reads like "b|24": the sample letter, then bits per pixel.
      text.AddChar(static_cast<char16_t>(static_cast<unsigned char>(e.sampleKind)));
      text.AddChar(u'|');
      text.AddNumber(e.bitsPerPixel);
      break;
    case 3:
      text.Add(FormatGroupedNumber(e.fileSize));
      break;
    case 4: {
      const char16_t* folder;
      size_t length;
      FolderPart(e, &folder, &length);
      text.Add(folder, length);
      break;
    }
    default:
      break;
  }
  return itemText;
}

bool BatchConverter::FormatInputItemText(NMLVDISPINFOW* request) {
  if (!request || !(request->item.mask & LVIF_TEXT)) return false;
  const int column = request->item.iSubItem;
  // Columns outside 0-4, and requests without item data, are left for the caller to answer.
  if (column < 0 || column > 4 || !request->item.lParam) return false;
  request->item.pszText = const_cast<char16_t*>(
      FormatEntryColumn(*reinterpret_cast<const InputFileEntry*>(request->item.lParam), column));
  return true;
}

// ---- sorting and the context menu -----------------------------------------------------------------

void BatchConverter::SortInputList(int column) {
  // Indexed by column number, in the same order as the columns FormatEntryColumn fills.
  static const PFNLVCOMPARE kCompare[5] = {CompareInputName, CompareInputResolution,
                                           CompareInputData, CompareInputSize, CompareInputPath};
  if (column < 0 || column > 4) return;
  const PFNLVCOMPARE compare = kCompare[column];
  LPARAM direction = 1;
  // A second click on the same column reverses and forgets it, so a third click sorts ascending
  // again.
  if (compare == lastSortCompare) {
    direction = -1;
    lastSortCompare = nullptr;
  } else {
    lastSortCompare = compare;
  }
  {
    WaitCursor wait;
    // Sorting calls the compare function with each row's item data, the entry pointer, and
    // direction as the sort parameter.
    if (listView) ListView_SortItems(listView, compare, direction);
  }
  if (listView) SetFocus(listView);
}

void BatchConverter::ShowInputContextMenu(POINT point) {
  if (!listView) return;
  // Entries for the selection appear only when rows are selected; "Clear all" and renaming appear
  // only when rows exist.
  const bool selected = ListView_GetSelectedCount(listView) > 0;
  const bool rows = ListView_GetItemCount(listView) > 0;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  if (selected) {
    AppendMenuW(menu, MF_STRING, 414, u"File options && info...");
    AppendMenuW(menu, MF_STRING | MF_DEFAULT, 403, u"View image");
    AppendMenuW(menu, MF_STRING, 402, u"Remove file");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
  AppendMenuW(menu, MF_STRING, 400, u"Add files...");
  AppendMenuW(menu, MF_STRING, 408, u"Add directory...");
  if (rows) AppendMenuW(menu, MF_STRING, 404, u"Clear all");
  if (selected) {
    bool anyAlpha = false;
    // Stops at the first selected entry that has an alpha file.
    for (int row = ListView_GetNextItem(listView, -1, LVNI_SELECTED); row >= 0 && !anyAlpha;
         row = ListView_GetNextItem(listView, row, LVNI_SELECTED)) {
      const InputFileEntry* e = RowEntry(row);
      anyAlpha = e && e->alphaPath;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_DEFAULT, 428, u"Override file name...");
    AppendMenuW(menu, MF_STRING, 411, u"Add alpha from 2nd file...");
    if (anyAlpha) AppendMenuW(menu, MF_STRING, 412, u"Clear 2nd alpha file _T(");
    AppendMenuW(menu, MF_STRING, 429, u"View meta data...");

    uint8_t orientation = 0;
    // Check marks are shown only when every selected entry has the same orientation.
    const bool common = CommonSelectedOrientation(&orientation);
    const bool mirrored = common && (orientation & kOrientationMirrored);
    const bool bottomUp = common && (orientation & kOrientationBottomUp);
    HMENU rotate = CreatePopupMenu();
    if (rotate) {
      static const char16_t* const kTurns[4] = {u"Rotate 0\u00B0", u"Rotate 90\u00B0 ccw",
                                                u"Rotate 180\u00B0", u"Rotate 90\u00B0 cw"};
      for (UINT i = 0; i < 4; ++i) {
        const bool checked = common && (orientation & kOrientationTurns) == i;
        // Ids 420-423 stand for 0-3 quarter turns, the value of the turn bits.
        AppendMenuW(rotate, MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), 420 + i, kTurns[i]);
      }
      AppendMenuW(rotate, MF_SEPARATOR, 0, nullptr);
      // Choosing a mirror item clears a set bit and sets a clear one.
      AppendMenuW(rotate, MF_STRING | (mirrored ? MF_CHECKED : MF_UNCHECKED), mirrored ? 427 : 426,
                  u"Mirror horizontally");
      AppendMenuW(rotate, MF_STRING | (bottomUp ? MF_CHECKED : MF_UNCHECKED), bottomUp ? 425 : 424,
                  u"Mirror vertically");
      // The submenu becomes part of menu, so DestroyMenu below frees it too.
      AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(rotate), u"Rotate image");
    }
  }
  if (rows) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 430, u"Pattern rename files");
  }
  // The chosen command goes to the page as WM_COMMAND.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, 0, GetParent(listView),
                 nullptr);
  DestroyMenu(menu);
}

// ---- pattern renaming ----------------------------------------------------------------------------

namespace {

struct Capture {
  // Points into the name being matched and owns nothing; valid only during the call.
  const char16_t* text;
  size_t length;
};

}  // namespace

bool MatchRenamePattern(plat::WString* result, const char16_t* outputPattern,
                        const char16_t* name, const char16_t* inputPattern, bool ignoreCase) {
  // A null outputPattern is allowed and builds an empty result; a null name or inputPattern never
  // matches.
  if (!name || !inputPattern) return false;
  const auto same = [ignoreCase](char16_t a, char16_t b) {
    return ignoreCase ? plat::FoldAscii(a) == plat::FoldAscii(b) : a == b;
  };
  // Phase one: the whole name against the input pattern, left to right, no backtracking.
  std::vector<Capture> captures;
  captures.reserve(16);
  const char16_t* n = name;
  // Because there is no backtracking, "a*b" fails on "abxb": the '*' stops at the first 'b' and
  // captures nothing, and "xb" is left over at the end of the pattern.
  for (const char16_t* p = inputPattern;; ++p) {
    if (*p == 0) {
      if (*n != 0) return false;
      break;
    }
    if (*p == u'?') {
      if (*n == 0) return false;
      // Each '?' captures exactly one character.
      captures.push_back({n, 1});
      ++n;
    } else if (*p == u'*') {
      // Up to the first character equal to the pattern's next one (or the end of the name).
      const char16_t* start = n;
      if (p[1] == 0) {
        // A '*' that ends the pattern takes the rest of the name.
        n += plat::WStrLen(n);
      } else {
        while (*n && !same(*n, p[1])) ++n;
      }
      // A '*' can capture nothing, for example when the next character follows at once.
      captures.push_back({start, static_cast<size_t>(n - start)});
    } else {
      if (*n == 0 || !same(*p, *n)) return false;
      ++n;
    }
  }

  // Phase two: the result from the output pattern and the captures in order.
  if (result) {
    result->clear();
    size_t index = 0;
    for (const char16_t* p = outputPattern ? outputPattern : u""; *p; ++p) {
      if (*p == u'*') {
        // Each output '*' takes the whole next capture, or what is left of it; wildcards beyond
        // the captures add nothing.
        if (index < captures.size()) {
          result->append(captures[index].text, captures[index].length);
          ++index;
        }
      } else if (*p == u'?') {
        while (index < captures.size() && captures[index].length == 0) ++index;
        if (index < captures.size()) {
          Capture& c = captures[index];
          result->push_back(*c.text);
          ++c.text;
          // Moves on once the capture is used up, so the next wildcard starts a new capture.
          if (--c.length == 0) ++index;
        }
      } else {
        result->push_back(*p);
      }
    }
  }
  return true;
}

int BatchConverter::ApplyPatternRename() {
  if (!listView) return 0;
  int renamed = 0;
  const int rows = ListView_GetItemCount(listView);
  for (int row = 0; row < rows; ++row) {
    // onlySelected limits renaming to the selected rows; otherwise every row is tried.
    if (rename.onlySelected && !(ListView_GetItemState(listView, row, LVIS_SELECTED) & LVIS_SELECTED))
      continue;
    InputFileEntry* e = RowEntry(row);
    if (!e || e->IsEmpty()) continue;
    // The name without its extension (cut at the last ".").
    plat::WString name(e->sourceName);
    const size_t dot = name.rfind(u'.');
    if (dot != plat::WString::npos) name.resize(dot);
    plat::WString result;
    if (MatchRenamePattern(&result, rename.outputPattern, name.c_str(), rename.inputPattern,
                           !rename.caseSensitive) &&
        !result.empty() && e->SetNameOverride(result.c_str())) {
      ++renamed;
    }
  }
  // Redrawn only when something changed, so that column 0 shows the new " -> " names.
  if (renamed > 0) ListView_RedrawItems(listView, 0, rows - 1);
  return renamed;
}

// ---- dialogs that live elsewhere ----------------------------------------------------------------

// Set by InstallFileDialogs at start-up; tests point them at scripts.
RunFileAddDialogProc g_RunFileAddDialog = nullptr;
// Each caller tests for null before calling, so an unset sheet only makes the command do nothing.
FileOptionsSheetProc g_FileOptionsSheet = nullptr;
