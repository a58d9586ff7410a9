// Tagged Image File Format, through libtiff: the first directory of a file
// read into a packed DIB, and every depth class written with the compression
// the settings choose for it.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> TIF_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// The reader in its repair mode: an uncompressed file whose strip byte counts
// are wrong is read with counts recomputed from the image geometry.
Result<Dib> TIF_ReadRepair(std::span<const std::uint8_t> file, LoadContext& ctx);
// Whether CCITT strips go through the program's own decoder (the default)
// or through libtiff alone; tests switch it to compare the two.
void TIF_UseOwnFaxDecoder(bool on);
// Whether LZW and PackBits strips go through the program's own decoders (the
// default) or through libtiff alone; tests switch it to compare the two.
void TIF_UseOwnStripDecoders(bool on);
// Whether Group 4 strips are coded by the program's own encoder (the default)
// or by libtiff's; tests switch it to compare the two files.
void TIF_UseOwnFaxEncoder(bool on);

Result<void> TIF_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

// libtiff is opened on the first TIFF file. When it cannot be, what a user
// needs to put it back: its soname, the Debian package and the loader's reason.
struct TiffLibraryFacts {
    std::string soname;
    std::string package;
    std::string reason;
};
bool TIF_LibraryMissing(TiffLibraryFacts& facts);

}  // namespace hm
