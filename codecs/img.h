// The three kinds of IMG file: GEM bit images (read only), and the DT-IRIS
// (one 8-bit gray plane) and Aurora (three color planes) images of an image
// processing system, which share the 512-byte "DT-IMAGE" header and reader.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> GEM_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<Dib> DT_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> DT_WriteIris(const std::string& path, const Dib& dib, const SaveOptions& options);
Result<void> DT_WriteAurora(const std::string& path, const Dib& dib, const SaveOptions& options);
// Which IMG row reads a file: the DT rows take files that begin "DT-IMAGE",
// the GEM row files that begin with the words 1 (version) and a header length
// below 256.
bool DT_Check(std::span<const std::uint8_t> file);
bool GEM_Check(std::span<const std::uint8_t> file);

}  // namespace hm
