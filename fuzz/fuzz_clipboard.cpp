// Clipboard bytes of another program on their way to a DIB (the gate, the
// run-length expansion and the row repair), and a paste of the result.
#include <span>

#include "fuzz/fuzz_support.h"
#include "image/image_record.h"
#include "shell/clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static hm::fuzz::SilentUi ui;
    hm::UI_SetService(&ui);
    hm::Dib dib = hm::CLIP_DibFromBytes(std::span<const std::uint8_t>(data, size));
    if (dib) {
        hm::CLIP_Empty();
        hm::CLIP_SetDib(std::move(dib));
        hm::ImageWindow w;
        hm::CMD_Paste(w);
        hm::CLIP_Empty();
    }
    return 0;
}
