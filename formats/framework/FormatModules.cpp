/*
 * Fills the process-wide format registry by calling each format module's registration function
 * once, in a fixed order. Each module's function inserts its entries sorted by extension and
 * description. That sort alone places entries that differ. The call order matters only for entries
 * that compare equal: it decides which comes first, and so which one extension lookup and
 * signature detection find first.
 */
#include "formats/framework/FormatModules.h"

#include "formats/codecs/bmp/BmpCodec.h"
#include "formats/codecs/cals/CalsCodec.h"
#include "formats/codecs/dds/DdsCodec.h"
#include "formats/codecs/fif/FifCodec.h"
#include "formats/codecs/fits/FitsCodec.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/codecs/hdr/HdrCodec.h"
#include "formats/codecs/ico/IcoCodec.h"
#include "formats/codecs/iff/IffCodec.h"
#include "formats/codecs/jpeg/JpegCodec.h"
#include "formats/codecs/mac/MacCodec.h"
#include "formats/codecs/neo/NeoCodec.h"
#include "formats/codecs/pcx/PcxCodec.h"
#include "formats/codecs/pic/PicCodec.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/pnm/PnmCodec.h"
#include "formats/codecs/pxr/PxrCodec.h"
#include "formats/codecs/psd/PsdCodec.h"
#include "formats/codecs/ras/RasCodec.h"
#include "formats/codecs/raw/RawCodec.h"
#include "formats/codecs/tga/TgaCodec.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/FormatRegistry.h"

// Each format module provides one registration function; they are called in this fixed order,
// which decides the order of entries that compare equal (same extension and description).
void RegisterAllFormats() {
  // This must run before any registry query. Calling a module's function again later adds nothing,
  // because RegisterFormat skips an entry it already holds.
  RegisterBmpFormat();
  RegisterCalsFormat();
  RegisterDdsFormat();
  RegisterFifFormat();
  RegisterFitsFormat();
  RegisterGifFormat();
  RegisterHdrFormat();
  RegisterIcoFormat();
  RegisterIffFormat();
  RegisterJpegFormat();
  RegisterMacFormat();
  RegisterNeoFormat();
  RegisterPcxFormat();
  RegisterPicFormat();
  RegisterPngFormat();
  RegisterPnmFormat();
  RegisterPxrFormat();
  RegisterPsdFormat();
  RegisterRasFormat();
  RegisterRawFormat();
  RegisterTgaFormat();
  RegisterTiffFormat();
}
