// XMP packets: the few RDF/XML properties that correspond to the text fields are read with a
// small scanner of our own, and a compact packet is written from an image's text fields.
//
// The reader never fails: a packet that is too short, in an encoding it does not read (UTF-16
// big-endian, UTF-32), or not well-formed (an unterminated tag, attribute, comment or element, a
// broken entity reference, nesting deeper than the scanner follows) leaves every field as it was.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/text/TextInfo.h"
#include "platform/File.h"

class rgImage;

// Reads the tiff, xap, exif and dc properties of a packet (UTF-8, or UTF-16 little-endian with
// its byte-order mark) into the reader's fields. Values without entity references are stored as
// borrowed text and must outlive the reader's use of them, like every other borrowed field.
void ParseXmpPacket(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end);

// Output state of BuildXmpPacket: with write false only position advances (a measuring pass).
struct XmpTextWriter {
  size_t position = 0;
  uint8_t* start = nullptr;
  bool write = false;
  int indent = 0;
};

// Measures or writes the packet of the text fields; returns its length (0: no packet).
size_t BuildXmpPacket(XmpTextWriter* writer, rgITextInfo* info);

size_t XmpPacketSize(rgITextInfo* info);
size_t XmpPacketSize(const rgImage* image);
// Writes into a buffer of XmpPacketSize bytes; returns the bytes written.
size_t WriteXmpPacket(uint8_t* buffer, rgITextInfo* info);
size_t WriteXmpPacket(uint8_t* buffer, const rgImage* image);
// Builds the packet in memory and writes it with one write; false when memory or the write
// failed. Nothing is written (true) when the image has no packet.
bool WriteXmpToFile(plat::File* file, const rgImage* image);
