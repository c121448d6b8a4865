#!/bin/sh
# Regenerates the XMP fixtures of XmpTest.cpp with exiftool (Debian libimage-exiftool-perl).
# xmp-exiftool.xmp: a sidecar packet with every property the reader maps, entity references
# and non-ASCII text included.
set -e
cd "$(dirname "$0")"
rm -f xmp-exiftool.xmp
exiftool -q -o xmp-exiftool.xmp \
  -XMP-dc:Title='Tom & Jerry <3' -XMP-dc:Creator='Zoë Ünal' \
  -XMP-dc:Subject=one -XMP-dc:Subject=two -XMP-dc:Subject='three & four' \
  -XMP-dc:Rights='(c) 2024 Zoë' -XMP-dc:Description='A "quoted" caption' \
  -XMP-xmp:CreateDate='2024:01:31 10:20:30+02:00' \
  -XMP-tiff:XResolution=300 -XMP-tiff:YResolution=300 -XMP-tiff:ResolutionUnit=inches \
  -XMP-tiff:Make=Maker -XMP-tiff:Model='Model 7' \
  -XMP-exif:GPSLatitude='48 30 12.5 N' -XMP-exif:GPSLongitude='2 17 40.2 W' \
  -XMP-exif:GPSAltitude=35 -XMP-exif:GPSAltitudeRef#=1
