// Registration of every format module into the process-wide registry.
#pragma once

// Calls each format module's registration function in the start-up order (bmp, cals, dds, fif,
// fits, gif, hdr, ico, iff, jpeg, mac, neo, pcx, pic, png, pnm, pxr, psd, ras, raw, tga, tiff).
// Called once at start-up, on the UI thread, before any other use of the registry.
void RegisterAllFormats();
